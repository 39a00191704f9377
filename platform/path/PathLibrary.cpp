/*
 * Expands a path in one pass from left to right: a leading tilde part is resolved first, then the
 * rest is copied with variable references replaced from the environment. Substituted text goes
 * straight to the output and is not scanned again, so a dollar sign inside a value stays literal.
 */
#include "path/PathLibrary.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

// The cast matters because isalnum is undefined for negative char values, such as bytes of UTF-8
// names.
bool isNameChar(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Variable names start as the shell's do, so "$5" or "$-" stay as written.
bool isNameStart(char c) {
    return isalpha(static_cast<unsigned char>(c)) || c == '_';
}

// For an empty user a non-empty HOME wins over the password database. An unknown user comes back
// as "~user", unchanged.
std::string homeOf(const std::string& user) {
    if (user.empty()) {
        const char* home = getenv("HOME");
        if (home && *home) return home;
        const passwd* pw = getpwuid(getuid());
        return pw && pw->pw_dir ? pw->pw_dir : "";
    }
    const passwd* pw = getpwnam(user.c_str());
    return pw && pw->pw_dir ? pw->pw_dir : "~" + user;
}

} // namespace

char* ExpandPathname(const char* name) {
    std::string in = name ? name : "";
    std::string out;
    size_t i = 0;
    if (!in.empty() && in[0] == '~') {
        size_t end = in.find('/');
        if (end == std::string::npos) end = in.size();
        // For "~bob/x" end is 4, the user is "bob", and copying resumes at the slash.
        out = homeOf(in.substr(1, end - 1));
        i = end;
    }
    while (i < in.size()) {
        char c = in[i];
        if (c != '$' || i + 1 >= in.size()) {
            out += c;
            ++i;
            continue;
        }
        std::string var;
        if (in[i + 1] == '{') {
            size_t close = in.find('}', i + 2);
            if (close == std::string::npos) { // not a reference: keep it as written
                out += c;
                ++i;
                continue;
            }
            // For "${A}/b" close is 3, var is "A" and i moves to 4.
            var = in.substr(i + 2, close - i - 2);
            i = close + 1;
        } else if (isNameStart(in[i + 1])) {
            size_t j = i + 1;
            while (j < in.size() && isNameChar(in[j]))
                ++j;
            var = in.substr(i + 1, j - i - 1);
            i = j;
        } else {
            out += c;
            ++i;
            continue;
        }
        const char* value = getenv(var.c_str());
        if (value) out += value;
    }
    char* result = strdup(out.c_str());
    if (!result) {
        fputs("ExpandPathname: out of memory\n", stderr);
        exit(1);
    }
    return result;
}
