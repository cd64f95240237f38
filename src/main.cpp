// Chooses the mode of the process and starts it.
#include <cstdio>
#include <string>
#include <string_view>

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "0.1.0"
#endif

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--version") {
            std::printf("tarnwick %s\n", TARNWICK_VERSION);
            return 0;
        }
        if (arg == "-h" || arg == "--help") {
            std::printf("Usage: tarnwick [--screenshot FILE.png] [--version]\n");
            return 0;
        }
    }
    std::fprintf(stderr, "tarnwick: the window is not built yet.\n");
    return 1;
}
