#pragma once

#include <optional>
#include <string>
#include <vector>

enum class TCommand { Help, Version, List, Diag, Check, Rule, Ping, Metrics };

// One command line taken apart. Values not given stay empty; the diag
// command falls back on the configuration file for them.
struct TOptions {
    TCommand Command = TCommand::Help;
    bool Json = false;
    bool NoLog = false;
    std::optional<std::string> Server;
    std::optional<int> Port;
    std::optional<int> ConnectTimeoutMs;
    std::optional<int> ReadTimeoutMs;
    // list --port-of: the serial number whose port to print.
    std::optional<std::string> PortOf;
    // check [SERIAL], rule SERIAL: the chip's serial number.
    std::optional<std::string> Serial;
    // rule --name: the stable name; --interface: the port's interface.
    std::optional<std::string> LinkName;
    std::optional<std::string> Interface;
    // ping: how many probes (none: until Ctrl+C) and how far apart their
    // starts are.
    std::optional<int> Count;
    std::optional<int> IntervalMs;
    // metrics --textfile: where to write the exposition instead of stdout.
    std::optional<std::string> TextFile;
    // The command line for the log's first line, each argument escaped as
    // PlainText does.
    std::string Text;
};

// Parses the arguments after the program's name. Returns nothing and sets
// error (a one-line reason) when the command line is not one of --help's.
std::optional<TOptions> ParseOptions(const std::vector<std::string>& args, std::string& error);
