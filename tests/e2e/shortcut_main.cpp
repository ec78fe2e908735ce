// e2e-shortcut LINK TARGET [DESCRIPTION]
// Writes the shortcut file LINK pointing at TARGET. Exit 0 on success.
#include <cstdio>

#include "tests/e2e/shortcut.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: e2e-shortcut LINK TARGET [DESCRIPTION]\n");
        return 2;
    }
    CoInitialize(nullptr);
    HRESULT hr = MakeShortcut(argv[1], argv[2], argc == 4 ? argv[3] : "Orvex");
    if (FAILED(hr)) {
        std::fprintf(stderr, "e2e-shortcut: cannot write %s (0x%08lx)\n", argv[1], static_cast<unsigned long>(hr));
        return 1;
    }
    return 0;
}
