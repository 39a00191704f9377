/*
 * Drives the node scripts as child processes and exchanges text with them. For writing, agSpec
 * builds a JSON description, which the caller stores in a file for agWrite to pass on; for
 * reading, npmReaders runs the dump script and sorts its output lines into one report per tool.
 * Names and pixels travel as hex in both directions, so no byte in them can upset the JSON or the
 * splitting at spaces.
 */
#include "npm_psd_tools.h"

#include <sstream>

namespace fbtest {

std::string npmModules() {
    return std::string(FB_NPM_TOOLS_DIR) + "/node_modules";
}
std::string npmScripts() {
    return FB_TEST_TOOLS_DIR;
}

bool haveNpmPsdTools() {
    return haveTool("node") && fileExists(npmModules() + "/ag-psd/package.json") &&
           fileExists(npmModules() + "/psd/package.json");
}

std::string npmToolsStatus() {
    const std::vector<uint8_t> said = readFile(std::string(FB_NPM_TOOLS_DIR) + "/status");
    std::string text(said.begin(), said.end());
    // A status of nothing but newlines counts as empty and gets the fallback text.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.empty() ? "the npm_tools fixture has not run" : text;
}

std::string toHex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::vector<uint8_t> fromHex(const std::string& s) {
    std::vector<uint8_t> b;
    // The dump's fields are split at spaces, where an empty one would vanish and shift those after
    // it; "-" holds its place.
    if (s == "-") return b;
    // Takes two digits at a time, so "3aff" gives 0x3A and 0xFF; an odd last digit is ignored.
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

std::map<std::string, ToolReport> npmReaders(const std::string& file) {
    std::map<std::string, ToolReport> out;
    // Error output is merged in and parsed like the rest, so the first word of a node message can
    // become a key too. Look reports up by tool name instead of counting them.
    std::istringstream lines(runOutput("node " + shq(npmScripts() + "/psd_dump.js") + " " +
                                       shq(npmModules()) + " " + shq(file) + " 2>&1"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tool, what;
        in >> tool >> what;
        // The first line that names a tool creates its report, with `read` false until a "doc"
        // line arrives.
        ToolReport& r = out[tool];
        if (what == "doc") {
            r.read = true;
        } else if (what == "error") {
            // Takes the rest of the line, including the space after "error".
            std::getline(in, r.error);
        } else if (what == "layer") {
            SeenLayer l;
            size_t index;
            std::string name, key;
            int hidden;
            in >> index >> name >> l.top >> l.left >> l.bottom >> l.right >> l.opacity >> key >> hidden;
            const std::vector<uint8_t> n = fromHex(name), k = fromHex(key);
            l.name.assign(n.begin(), n.end());
            l.blendKey.assign(k.begin(), k.end());
            l.hidden = hidden != 0;
            // Layers may arrive in any order: index 2 first makes three entries, with 0 and 1 at
            // their defaults until their own lines come.
            if (r.layers.size() <= index) r.layers.resize(index + 1);
            r.layers[index] = l;
        } else if (what == "pixels") {
            size_t index;
            std::string data;
            in >> index >> data;
            // The "layer" line must come before its pixels: it overwrites the whole entry, and
            // pixels for an index not yet there are dropped.
            if (index < r.layers.size()) r.layers[index].rgba = fromHex(data);
        }
    }
    return out;
}

std::string agSpec(uint32_t width, uint32_t height, bool compress, const std::vector<AgLayer>& layers) {
    std::ostringstream s;
    s << "{\"width\":" << width << ",\"height\":" << height
      << ",\"ppi\":300,\"compress\":" << (compress ? "true" : "false") << ",\"layers\":[";
    for (size_t i = 0; i < layers.size(); ++i) {
        const AgLayer& l = layers[i];
        // The name needs no JSON escaping as hex, but `blend` is written as it stands and must
        // hold no quote or backslash.
        s << (i ? "," : "") << "{\"name\":\""
          << toHex(reinterpret_cast<const uint8_t*>(l.name.data()), l.name.size()) << "\",\"top\":" << l.top
          << ",\"left\":" << l.left << ",\"width\":" << l.width << ",\"height\":" << l.height
          << ",\"opacity\":" << l.opacity << ",\"blend\":\"" << l.blend
          << "\",\"hidden\":" << (l.hidden ? "true" : "false") << ",\"rgba\":\""
          << toHex(l.rgba.data(), l.rgba.size()) << "\"}";
    }
    s << "]}";
    return s.str();
}

bool agWrite(const std::string& specFile, const std::string& out) {
    return run("node " + shq(npmScripts() + "/agpsd_write.js") + " " + shq(npmModules()) + " " +
               shq(specFile) + " " + shq(out)) == 0;
}

} // namespace fbtest
