// Placeholder entry until start-up lands.
#include <cstdio>

int main(int, char**) {
    std::puts("kelo86");
    return 0;
}
