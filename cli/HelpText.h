#pragma once

#include <string>

// The text of --help, with the paths of the files this copy uses.
std::string HelpText();
