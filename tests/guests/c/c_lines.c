/* Reads lines from standard input until its end and answers each with its
 * number, its length and the line itself. */
#include <stdio.h>
#include <string.h>

int main() {
    char line[100];
    int n = 0;
    printf("Type lines:\n");
    while (fgets(line, sizeof line, stdin)) {
        int len = strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
        if (len == 1 && line[0] == 26) break; /* Ctrl+Z: the console's end */
        printf("%d (%d): %s\n", ++n, len, line);
        if (strcmp(line, "quit") == 0) break;
    }
    printf("%d lines\n", n);
    return 0;
}
