// A program that does what the sanitizers catch, on request, so a test can
// check that a report in a program under test fails the test:
//   yat_sanitizer_probe leak|overflow|clean
#include <climits>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (std::strcmp(argv[1], "leak") == 0) {
        auto* lost = new char[64];
        std::snprintf(lost, 64, "%s", argv[0]);
        lost = nullptr;
        return 0;
    }
    if (std::strcmp(argv[1], "overflow") == 0) {
        volatile int big = INT_MAX - 1 + argc;  // INT_MAX, not known to the compiler
        return big + 1 > 0 ? 0 : 0;
    }
    return 0;
}
