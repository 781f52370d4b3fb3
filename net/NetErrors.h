#pragma once

#include <stdexcept>

// Errors the TCP client raises. ConnectToServer tells the connect failures
// apart by kind; during an exchange they pass to the caller.
class TNetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class THostLookupError : public TNetError {
    using TNetError::TNetError;
};
class TConnectTimeoutError : public TNetError {
    using TNetError::TNetError;
};
class TConnectionClosedError : public TNetError {
    using TNetError::TNetError;
};
class TConnectError : public TNetError {
    using TNetError::TNetError;
};
class TReadTimeoutError : public TNetError {
    using TNetError::TNetError;
};
class TWriteError : public TNetError {
    using TNetError::TNetError;
};
