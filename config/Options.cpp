#include "Config.h"

bool ReadFollowPlugging(const std::string& path) {
    return ReadConfigInteger(path, "Options", "FollowPlugging") != 0;
}
