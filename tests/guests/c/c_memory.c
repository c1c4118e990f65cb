/* Memory until it runs out and back: the C library's heap (malloc, within the
 * 64 KB data segment the start-up sized with AH=4Ah) and DOS blocks from the
 * arena (__segalloc and __segfree: AH=48h and AH=49h). */
#include <dos.h>
#include <stdio.h>
#include <stdlib.h>

#define MAX_BLOCKS 200

unsigned int __segfree();

char* chunks[MAX_BLOCKS];
unsigned int segs[MAX_BLOCKS];

int heap_round() {
    int n = 0, i;
    while (n < MAX_BLOCKS && (chunks[n] = malloc(1000)) != 0) {
        chunks[n][0] = n;
        chunks[n][999] = n;
        n++;
    }
    for (i = 0; i < n; i++)
        if (chunks[i][0] != (char)i || chunks[i][999] != (char)i) printf("chunk %d damaged\n", i);
    for (i = 0; i < n; i++) free(chunks[i]);
    return n;
}

/* Blocks of 4096 paragraphs (64 KB) until DOS has none left; freed in the
 * order given by step (1 in order, -1 backwards, 2 the even ones first). */
int dos_round(step)
int step;
{
    int n = 0, i;
    unsigned int s;
    while (n < MAX_BLOCKS && (s = __segalloc(4096)) != 0xFFFF && s != 0) segs[n++] = s;
    if (step == 1)
        for (i = 0; i < n; i++) __segfree(segs[i]);
    if (step == -1)
        for (i = n - 1; i >= 0; i--) __segfree(segs[i]);
    if (step == 2) {
        for (i = 0; i < n; i += 2) __segfree(segs[i]);
        for (i = 1; i < n; i += 2) __segfree(segs[i]);
    }
    return n;
}

int main() {
    int a, b, c, d, e;
    a = heap_round();
    b = heap_round();
    printf("heap: %d then %d chunks of 1000 bytes\n", a, b);
    c = dos_round(1);
    d = dos_round(-1);
    e = dos_round(2);
    printf("dos: %d, %d, %d blocks of 64 KB\n", c, d, e);
    return 0;
}
