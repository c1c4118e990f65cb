/* Files through the C library: create and write, read back, seek, copy. */
#include <stdio.h>
#include <string.h>

/* Writes five numbered lines, then reads them back by line, in blocks after seeks from the start
   and from the end, and byte by byte into a copy, printing what each step found. */
int main() {
    FILE *f, *g;
    int c;
    char buf[64];
    int i, n;
    long pos;

    f = fopen("NUMBERS.TXT", "w");
    if (!f) {
        printf("create failed\n");
        return 1;
    }
    for (i = 1; i <= 5; i++) fprintf(f, "line %d\n", i * 11);
    fclose(f);

    f = fopen("NUMBERS.TXT", "r");
    if (!f) {
        printf("open failed\n");
        return 2;
    }
    n = 0;
    while (fgets(buf, sizeof buf, f)) n++;
    printf("%d lines\n", n);
    fseek(f, 8L, SEEK_SET);
    n = fread(buf, 1, 7, f);
    /* The reads ask for at most 20 bytes and buf holds 64, so this closing 0 stays inside it. */
    buf[n] = 0;
    pos = ftell(f);
    printf("at 8: [%s] now at %ld\n", buf, pos);
    fseek(f, -8L, SEEK_END);
    n = fread(buf, 1, 20, f);
    buf[n] = 0;
    printf("last 8: %d [%s]\n", n, buf);
    fclose(f);

    f = fopen("NUMBERS.TXT", "r");
    g = fopen("COPY.TXT", "w");
    n = 0;
    /* c is an int so that EOF differs from every byte value. */
    while ((c = fgetc(f)) != EOF) {
        fputc(c == '\n' ? '.' : c, g);
        n++;
    }
    fclose(g);
    fclose(f);
    printf("copied %d bytes\n", n);

    f = fopen("MISSING.TXT", "r");
    printf("missing: %s\n", f ? "opened" : "not found");
    return 0;
}
