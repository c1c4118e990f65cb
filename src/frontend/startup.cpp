// Start-up of kelo86 (see startup.h).
#include "frontend/startup.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "frontend/options.h"

const char* report_load_failure(char* cwd_buffer, int size) {
    if (!getcwd(cwd_buffer, size)) cwd_buffer[0] = 0;
    cwd_buffer[size - 1] = 0;
    std::fprintf(stderr, "Could not load ZZT from '%s'!\n", cwd_buffer);
    return cwd_buffer;
}

namespace {

int option_error_exit() {
    char cwd[1024];
    report_load_failure(cwd, sizeof cwd);
    SDL_Quit();
    return 1;
}

}  // namespace

int kelo_main(int argc, char** argv) {
    Options options;
    switch (parse_options(argc, argv, &options)) {
        case OPTIONS_HELP:
        case OPTIONS_PARSE_ERROR: std::exit(0);
        case OPTIONS_INVALID: return option_error_exit();
        case OPTIONS_OK: break;
    }
    return 0;
}
