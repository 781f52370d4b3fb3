/*
 * Gets the ports of all given chips from a single library text. ListPortsOfChips fetches it,
 * ParseChipPortList has ReadBlocks cut it into one block a record and matches blocks to chips, and
 * ParseChipPorts reads the lines of a matched block. The blocks hold views into the text, so its
 * buffer must outlive the parsing. A failed fetch or parse still gives one answer a chip, so
 * results can be indexed like chips.
 */
#include "device/ChipPortList.h"

#include <charconv>
#include <cstdint>

std::optional<std::string> TListedChipPorts::FirstPort() const {
    if (Status != ZX_OK || Ports.Ports.empty())
        return std::nullopt;
    return Ports.Ports.front().Node;
}

namespace {

struct TBlock {
    std::uint32_t LocId = 0;
    std::uint32_t Type = 0;
    ZX_STATUS Status = ZX_OK;
    std::string_view Lines;
};

constexpr std::string_view RecordLine = "record\t";

// "record <LocId> <Type> <status>" without its line end.
bool ReadHeader(std::string_view line, TBlock& block) {
    // The fields are filled in the order they stand in the line; Status fits in this array because
    // ZX_STATUS is the same type as std::uint32_t.
    std::uint32_t* fields[] = {&block.LocId, &block.Type, &block.Status};
    line.remove_prefix(RecordLine.size());
    for (std::uint32_t* field : fields) {
        const std::size_t tab = line.find('\t');
        const std::string_view text = line.substr(0, tab);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *field);
        // The whole field must be a number, so "12x" fails. A missing field fails too, because the
        // line is empty by then.
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return false;
        line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    }
    // Fields a later library adds are passed over.
    return true;
}

bool ReadBlocks(std::string_view text, std::vector<TBlock>& blocks) {
    while (!text.empty()) {
        if (!text.starts_with(RecordLine))
            return false;
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return false;
        TBlock block;
        if (!ReadHeader(text.substr(0, end), block))
            return false;
        text.remove_prefix(end + 1);
        std::size_t next = 0;
        // A block runs to the next record line or the end of the text; a last line without its
        // line end makes the whole text unreadable.
        while (next < text.size() && !text.substr(next).starts_with(RecordLine)) {
            const std::size_t lineEnd = text.find('\n', next);
            if (lineEnd == std::string_view::npos)
                return false;
            next = lineEnd + 1;
        }
        block.Lines = text.substr(0, next);
        text.remove_prefix(next);
        blocks.push_back(block);
    }
    return true;
}

} // namespace

bool ParseChipPortList(std::string_view text, const TADeviceInfoNode& chips,
                       std::vector<TListedChipPorts>& answers) {
    std::vector<TBlock> blocks;
    if (!ReadBlocks(text, blocks))
        return false;
    std::vector<TListedChipPorts> parsed(chips.size());
    // The chips are some of the listed records in the listing's order, so
    // each is the next block of its type and location.
    std::size_t next = 0;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        // The search starts after the last match, so two chips with the same type and location get
        // two different blocks in turn.
        std::size_t at = next;
        while (at < blocks.size() &&
               (blocks[at].Type != chips[i].Type || blocks[at].LocId != chips[i].LocId))
            ++at;
        // The chip keeps the default ZX_DEVICE_NOT_FOUND, and next does not move, so the chips
        // after it can still find their blocks.
        if (at == blocks.size())
            continue;
        next = at + 1;
        parsed[i].Status = blocks[at].Status;
        if (blocks[at].Status == ZX_OK && !ParseChipPorts(blocks[at].Lines, parsed[i].Ports))
            return false;
    }
    // Assigned only once everything has parsed, so a false return leaves answers untouched.
    answers = std::move(parsed);
    return true;
}

std::vector<TListedChipPorts> ListPortsOfChips(const TADeviceInfoNode& chips) {
    const auto failed = [&](ZX_STATUS status) {
        std::vector<TListedChipPorts> answers(chips.size());
        for (TListedChipPorts& answer : answers)
            answer.Status = status;
        return answers;
    };
    if (chips.empty())
        return {};
    std::uint32_t size = 0;
    if (const ZX_STATUS status = ZX_CreateDevicePortList(&size); status != ZX_OK)
        return failed(status);
    // The answer is kept: asking again with the room it needs looks no more.
    std::vector<char> text(size == 0 ? 1 : size);
    // The second round is for a buffer that proved too small. If that one is too small as well,
    // the loop ends and the look counts as failed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // size goes in as the room and comes back as the length, so it is set anew for each call.
        size = static_cast<std::uint32_t>(text.size());
        const ZX_STATUS status = ZX_GetDevicePortList(text.data(), &size);
        if (status == ZX_BUFFER_TOO_SMALL && size > text.size()) {
            text.resize(size);
            continue;
        }
        if (status != ZX_OK)
            return failed(status);
        std::vector<TListedChipPorts> answers;
        // The length includes the closing zero, which must be the last byte and is cut off before
        // parsing. Zero is ruled out first because size - 1 would wrap around.
        if (size == 0 || size > text.size() || text[size - 1] != '\0' ||
            !ParseChipPortList(std::string_view(text.data(), size - 1), chips, answers))
            return failed(ZX_INTERNAL_ERROR);
        return answers;
    }
    return failed(ZX_INTERNAL_ERROR);
}
