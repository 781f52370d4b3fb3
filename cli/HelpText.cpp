/*
 * Builds the text of --help from fixed raw strings and one part worked out at run time. HelpText
 * joins them in the order they are printed: the usage lines with the two paths from FilesText, the
 * entries of CommandsHelp, then the options, the conventions and the exit statuses. The fixed
 * parts carry their own line ends and blank lines, so the join adds only the "Commands:" heading.
 * Nothing here reads the parser's tables or the exit status enum, so these words have to be
 * changed by hand along with them.
 */
#include "HelpText.h"

#include "PlainText.h"
#include "config/Config.h"
#include "log/DebugFile.h"

// The text of --help in its parts: where the files are, one entry per
// command (in the order of the option parser's table of commands), the
// options by the commands they are for, the conventions, the exit statuses.

namespace {

// Worked out at each call rather than held as a constant, because the two paths are known only
// when the program runs. The literals around the paths end in a line feed and two spaces, which
// puts each path indented on a line of its own.
std::string FilesText() {
    // The paths from the routines the program itself finds its files with.
    std::string text = "Usage: tagmark-cli [OPTIONS] COMMAND [OPTIONS]\n"
                       "\n"
                       "The command-line companion of Zarnex Tagmark example. It works on the\n"
                       "program's files: it reads the server settings from\n  ";
    // A folder's name may hold control characters. PlainText writes them as escapes, as
    // ConventionsHelp promises for all text that is not JSON, so a line feed in a path cannot
    // break the layout.
    text += PlainText(FindConfigFilePath());
    text += "\nand writes each step to\n  ";
    text += PlainText(FindLogFilePath());
    // Ends the log path's line and no more; the blank line that follows comes from the
    // "\nCommands:\n" in HelpText.
    text += "\n";
    return text;
}

// One raw string per entry, each ending in its own line feed, so that they can be joined without a
// separator. The delimiter "help" is needed: the stty example holds a closing parenthesis followed
// by a double quote, which would end a raw string without a delimiter. Backslashes print as they
// stand here, so the two in the metrics entry come out as two. The text starts right after the
// opening parenthesis, which keeps the first line's indent equal to that of the other entries.
constexpr const char* CommandsHelp[] = {
    R"help(  list [--json]      List the attached K9R chips as "Find Devices" does, one
                     per line: serial number, description, location (a
                     decimal number), socket ("1-1.5.2.3") and serial port
                     ("/dev/ttyUSB0", empty when it has none), separated by
                     tabs. With --json: one JSON array of objects with
                     "serial", "description", "location", "socket" and
                     "port" (null when it has none).
)help",
    R"help(  list --port-of SERIAL
                     Print only the serial port of the chip with that serial
                     number (the first in the listing's order), for scripts:
                       stty -F "$(tagmark-cli list --port-of ZX9R0001A)" 115200
)help",
    R"help(  check [SERIAL] [--json]
                     Say for each serial port of each attached K9R chip (or
                     of the one with that serial number) what stands in the
                     way of using it and how to fix that, without opening
                     it: no port (no driver, or an interface claimed through
                     usbfs by another program), no access for this user (not
                     in the node's group, or added but not logged in again),
                     held open by a process, ModemManager probing it; or
                     that all is fine, with the port's stable names. One
                     block of text per chip, or with --json one JSON array of
                     chips with "ports", each with "findings" of "code",
                     "severity", "words" and "fix". Exit status 13 when a
                     finding stands in the way.
)help",
    R"help(  rule SERIAL [--name NAME] [--interface N]
                     Print a udev rules file for the chip: a stable name
                     (/dev/k9r-SERIAL, or /dev/NAME), access for the person
                     at the seat and no probing by ModemManager; for a chip
                     with several ports one rule per port (or the one on
                     interface N), and in its comments the three commands
                     that install it. A serial number that udev could not
                     match safely gives no rule (exit status 14).
)help",
    R"help(  diag [OPTIONS]     Check the server link as "Get Details" does: print the
                     link speed (ms), the server version and the encryption
                     version, or with --json one JSON object with
                     "linkSpeedMs", "serverVersion" and "encryptionVersion".
                     A failure prints the text of the program's error box on
                     standard error; a failed connect adds a line naming
                     the address tried and the system's reason, a reply
                     longer than a packet may be one giving its length.
)help",
    R"help(  ping [--count N] [--interval SECONDS] [OPTIONS]
                     Repeat the link-speed request over one kept connection
                     (made again after a failure) and print one line per
                     probe, as ping does: its number and the round trip in
                     ms, or the failure in words. On the end of the count,
                     or on Ctrl+C, a summary: probes sent and received,
                     the loss in per cent, min/avg/max/mdev of the round
                     trips. --interval (default 1) spaces the starts of
                     the probes; each waits as long for its connect and
                     reply unless --connect-timeout or --read-timeout say
                     otherwise. With --json one JSON object per probe
                     ("sequence", "answered", "roundTripMs", "failure"), one
                     a line, then one for the summary ("sent", "received",
                     "lossPercent", "timeMs", "minMs", "avgMs", "maxMs",
                     "mdevMs"). Status 0 when a reply came, otherwise that
                     of the last failure (4 to 8).
)help",
    R"help(  metrics [--textfile PATH] [OPTIONS]
                     Print the chips and the server link in Prometheus's
                     text format: tagmark_chips, tagmark_chip_info,
                     tagmark_server_up, tagmark_link_rtt_seconds,
                     tagmark_server_info and the time of the check. With
                     --textfile the text replaces PATH whole (written
                     beside it, then renamed), for node_exporter's textfile
                     collector. Status 0 when it was written, whatever the
                     link. In label values a control character is the text
                     \xNN (written \\xNN, the format's escape of a
                     backslash) and a byte that is not UTF-8 is U+FFFD.
)help",
};

// The raw string opens just before a line break, so its first character is a line feed. That gives
// the blank line between the last command's entry and this part; the two parts below begin the
// same way. Text moved up to the opening parenthesis would lose that blank line.
constexpr char OptionsHelp[] = R"help(
Options of diag, ping and metrics (each overrides Vantrel.ini):
  --server HOST[:PORT]      server host name or dotted address, with the
                            port after a colon if --port is not given;
                            an IPv6 address as [ADDRESS]:PORT or alone
  --port N                  server port, 1 to 65535
  --connect-timeout MS      longest wait for the connection (0: the system's)
  --read-timeout MS         longest wait for the whole of one reply
                            (0: no limit; default 500000)

Options of rule:
  --name NAME               the stable name: letters, digits, ".", "_", "-"
  --interface N             the port's interface, as check shows it (00-ff)

Options of list, diag, check and ping:
  --json                    print JSON instead of text

Options of every command:
  --no-log                  leave LogFile.txt alone

  -h, --help                print this text
  --version                 print the program's version
)help";

// Has to stay a raw string: in an ordinary literal the \x of \xNN would start a hexadecimal
// escape, and N is no hexadecimal digit.
constexpr char ConventionsHelp[] = R"help(
Options may come before or after the command, their values after "=" or as
the next argument; "--" ends the options.

In all other text it prints (not JSON), control characters (C0, DEL, C1),
backslashes and bytes that are not UTF-8 are written as \xNN, whether they
come from a device, the server or the command line.
)help";

// The numbers are typed in, not taken from TExitStatus, so a value changed in the enum has to be
// changed here too. Scripts test these numbers, which is why a status in use should keep its
// value.
constexpr char ExitStatusHelp[] = R"help(
Exit status:
  0  done
  1  list, check: no K9R chip attached
  2  bad usage: unknown command or option, a port outside 1..65535 or
     given twice, a time-out that is not a number
  3  the driver library failed (its status is in the log)
  4  the server's host name could not be resolved
  5  the connect timed out
  6  the connection was refused or failed otherwise
  7  the connection closed, a write failed or a reply timed out during an
     exchange
  8  a reply of the wrong type or with a wrong identifier
  9  the log file could not be written
  10 list --port-of, check, rule: no K9R chip has that serial number
  11 list --port-of: the chip has no serial port
  12 standard output could not be written
  13 check: a finding stands in the way of using a port
  14 rule: the chip's serial number cannot be matched safely, or it has no
     port on that interface
  15 metrics --textfile: the file could not be written
)help";

} // namespace

// Returns a new string at each call. It ends with the line feed of the last part, so a caller that
// adds another prints an empty line.
std::string HelpText() {
    // FilesText ends with a line feed and this literal begins with one, which makes the blank line
    // above the heading.
    std::string text = FilesText() + "\nCommands:\n";
    // The order of the array is the order of printing, and the loop takes its length from the
    // array, so a new entry needs no count changed.
    for (const char* command : CommandsHelp)
        text += command;
    // The std::string has to stand first: it turns each + into a join of strings, while two of the
    // character arrays could not be added to each other.
    return text + OptionsHelp + ConventionsHelp + ExitStatusHelp;
}
