/*
 * Looks up a flag's value by starting from the environment or the fallback and letting each
 * matching argument overwrite it, so the last one wins.
 */
#include "flags.h"

#include <cctype>
#include <cstdlib>

namespace {

std::string environment_value(const std::string& name, const std::string& fallback)
{
    std::string variable;
    for (const char letter : name) {
        variable += static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    }
    const char* const value = std::getenv(variable.c_str());
    return value == nullptr ? fallback : value;
}

} // namespace

std::string library_flag(const std::vector<std::string>& args, const std::string& name,
                         const std::string& fallback)
{
    const std::string flag = "--" + name;
    std::string value = environment_value(name, fallback);
    for (const std::string& arg : args) {
        if (arg == flag) {
            value = "true";
        } else if (arg.rfind(flag + "=", 0) == 0) {
            // The "=" in the match keeps --benchmark_out_format=json from matching benchmark_out;
            // the + 1 skips it.
            value = arg.substr(flag.size() + 1);
        }
    }
    return value;
}
