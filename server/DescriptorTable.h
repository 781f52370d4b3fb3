#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Entries by file descriptor, in pages of 64 made when a descriptor first
// reaches them and kept for the next ones: the kernel hands out the lowest
// free descriptors, so the pages stay full. No node per entry, and unlike
// one vector grown in place no copy of every entry and no old block left in
// the heap each time it grows.
template <typename TEntry> class TDescriptorTable {
public:
    TDescriptorTable() = default;
    ~TDescriptorTable() {
        for (std::size_t page = 0; page < m_pages.size(); ++page) {
            for (unsigned slot = 0; m_pages[page] && slot < PageSize; ++slot) {
                if (m_pages[page]->Used >> slot & 1)
                    m_pages[page]->At(slot)->~TEntry();
            }
        }
    }
    TDescriptorTable(const TDescriptorTable&) = delete;
    TDescriptorTable& operator=(const TDescriptorTable&) = delete;

    TEntry* Find(int fd) const {
        if (fd < 0)
            return nullptr;
        const auto page = static_cast<std::size_t>(fd) >> PageBits;
        if (page >= m_pages.size() || !m_pages[page])
            return nullptr;
        const unsigned slot = static_cast<unsigned>(fd) & (PageSize - 1);
        return (m_pages[page]->Used >> slot & 1) != 0 ? m_pages[page]->At(slot) : nullptr;
    }

    // The descriptor must have no entry.
    template <typename... TArgs> TEntry& Add(int fd, TArgs&&... args) {
        const auto page = static_cast<std::size_t>(fd) >> PageBits;
        if (page >= m_pages.size())
            m_pages.resize(page + 1);
        if (!m_pages[page])
            m_pages[page].reset(new TPage); // slots left unwritten until used
        const unsigned slot = static_cast<unsigned>(fd) & (PageSize - 1);
        TEntry* entry = new (m_pages[page]->Slots[slot]) TEntry(std::forward<TArgs>(args)...);
        m_pages[page]->Used |= std::uint64_t{1} << slot;
        return *entry;
    }

    void Remove(int fd) {
        if (TEntry* entry = Find(fd)) {
            entry->~TEntry();
            const auto page = static_cast<std::size_t>(fd) >> PageBits;
            m_pages[page]->Used &= ~(std::uint64_t{1} << (static_cast<unsigned>(fd) & (PageSize - 1)));
        }
    }

private:
    static constexpr unsigned PageBits = 6;
    static constexpr unsigned PageSize = 1u << PageBits;

    struct TPage {
        std::uint64_t Used = 0; // a bit per slot
        alignas(TEntry) unsigned char Slots[PageSize][sizeof(TEntry)];
        TEntry* At(unsigned slot) { return std::launder(reinterpret_cast<TEntry*>(Slots[slot])); }
    };

    std::vector<std::unique_ptr<TPage>> m_pages;
};
