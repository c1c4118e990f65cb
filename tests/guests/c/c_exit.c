/* Ends with the exit code given as its first argument. */
#include <stdio.h>
#include <stdlib.h>

int main(argc, argv)
int argc;
char** argv;
{
    int code = argc > 1 ? atoi(argv[1]) : 0;
    printf("exit %d\n", code);
    exit(code);
    return 0;
}
