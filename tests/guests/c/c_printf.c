/* printf of numbers in the C library's formats, one per line. */
#include <stdio.h>

int main() {
    int i;
    long big = 123456789L;
    printf("%d %d %d\n", 0, 42, -32768);
    printf("%u %x %X %o\n", 65535u, 48879, 51966, 8);
    printf("[%5d] [%-5d] [%05d]\n", 42, 42, 42);
    printf("%ld %ld %lx\n", big, -big, 0x7fffffffL);
    printf("%c%c%c %s\n", 'D', 'O', 'S', "done");
    for (i = 1; i <= 1000; i *= 10) printf("%d:%d ", i, i * i % 1000);
    printf("\n");
    return 0;
}
