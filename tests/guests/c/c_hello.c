/* The smallest C program: one line through the C library's stdout. */
#include <stdio.h>

int main() {
    printf("Hello, world!\n");
    return 0;
}
