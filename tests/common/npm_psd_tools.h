// The npm packages ag-psd and psd as independent PSD writer and readers (see
// tests/tools/): a writer of layered documents from a description and a
// report of what both readers find in a document.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace fbtest {

// node_modules of the packages (installed by the npm_tools fixture) and the
// folder of the node scripts.
std::string npmModules();
std::string npmScripts();
// True when node and both packages are there.
bool haveNpmPsdTools();
// What the npm_tools fixture last said about installing them.
std::string npmToolsStatus();

#define FB_REQUIRE_NPM_PSD_TOOLS()                                                                           \
    do {                                                                                                     \
        FB_REQUIRE_TOOL("node");                                                                             \
        if (!fbtest::haveNpmPsdTools())                                                                      \
            GTEST_SKIP() << "the npm packages ag-psd and psd are not installed in " << fbtest::npmModules()  \
                         << " (tests/tools/npm_tools.sh installs them from the npm registry): "              \
                         << fbtest::npmToolsStatus();                                                        \
    } while (0)

std::string toHex(const uint8_t* p, size_t n);
std::vector<uint8_t> fromHex(const std::string& s); // "-" is empty

// A layer as a reader reports it.
struct SeenLayer {
    std::string name;
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    int opacity = 255;
    std::string blendKey;
    bool hidden = false;
    std::vector<uint8_t> rgba; // straight colour, rows top to bottom; empty when not decoded
};

struct ToolReport {
    bool read = false;
    std::string error;
    std::vector<SeenLayer> layers;
};

// What ag-psd ("agpsd") and psd ("psdjs") read from a document.
std::map<std::string, ToolReport> npmReaders(const std::string& file);

// A layer for ag-psd to write.
struct AgLayer {
    std::string name;
    int32_t top, left;
    uint32_t width, height;
    int opacity;
    const char* blend; // four-character key
    bool hidden;
    std::vector<uint8_t> rgba; // straight colour, rows top to bottom
};

// The description agpsd_write.js takes (300 pixels per inch).
std::string agSpec(uint32_t width, uint32_t height, bool compress, const std::vector<AgLayer>& layers);
// Writes the document with ag-psd; false when node failed.
bool agWrite(const std::string& specFile, const std::string& out);

} // namespace fbtest
