#pragma once

#include <string>
#include <vector>

// The value the library takes for its flag NAME: that of the last --NAME=VALUE among the
// arguments (a bare --NAME is "true"), else that of the environment's variable NAME in
// capitals, else the fallback.
std::string library_flag(const std::vector<std::string>& args, const std::string& name,
                         const std::string& fallback);
