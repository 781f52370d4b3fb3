#pragma once

#include "net/Connection.h"
#include "net/LinkMonitor.h"

// tagmark-cli's exit statuses, one per kind of outcome; --help and the
// README list them.
enum TExitStatus : int {
    ExitDone = 0,
    ExitNoChip = 1,          // list: no K9R chip attached
    ExitUsage = 2,           // unknown command or option, a value out of range
    ExitDriverFailed = 3,    // the driver library returned an error status
    ExitLookupFailed = 4,    // the server's host name could not be resolved
    ExitConnectTimedOut = 5, // no connection within the connect time-out
    ExitConnectFailed = 6,   // refused, unreachable, or closed while connecting
    ExitExchangeFailed = 7,  // closed, a write failed or a reply timed out during an exchange
    ExitWrongReply = 8,      // a reply of another type or with another identifier
    ExitLogFailed = 9,       // the log file could not be written
    ExitNoSuchChip = 10,     // list --port-of, check, rule, term: no K9R chip has that serial number
    ExitNoPort = 11,         // list --port-of, term: the chip has no serial port
    ExitOutputFailed = 12,   // standard output could not be written
    ExitInTheWay = 13,       // check: a finding stands in the way of using a port
    ExitNoRule = 14,         // rule: no rule can be made safely for that chip
    ExitTextFileFailed = 15, // metrics --textfile: the file could not be written
    ExitCouldNotOpen = 16,   // term: the port would not open (the finding is on stderr)
    ExitPortLost = 17,       // term: the port was lost and did not come back
    ExitBadSettings = 18,    // term: the port does not take the settings
};

// The status of a failure to reach or talk to the server, for every
// command that does: the one table of them.
inline TExitStatus FailureStatus(TLinkFailure kind) {
    switch (kind) {
    case TLinkFailure::None:
        return ExitDone;
    case TLinkFailure::Lookup:
        return ExitLookupFailed;
    case TLinkFailure::ConnectTimeout:
        return ExitConnectTimedOut;
    case TLinkFailure::ConnectFailed:
        return ExitConnectFailed;
    case TLinkFailure::Exchange:
        return ExitExchangeFailed;
    case TLinkFailure::WrongReply:
        return ExitWrongReply;
    }
    return ExitConnectFailed;
}

// A connect's outcome as the kind of failure it is.
inline TLinkFailure FailureKind(TConnectOutcome outcome) {
    switch (outcome) {
    case TConnectOutcome::Connected:
        return TLinkFailure::None;
    case TConnectOutcome::LookupFailed:
        return TLinkFailure::Lookup;
    case TConnectOutcome::TimedOut:
        return TLinkFailure::ConnectTimeout;
    case TConnectOutcome::ClosedByPeer:
    case TConnectOutcome::Failed:
        break;
    }
    return TLinkFailure::ConnectFailed;
}
