// A tiny program for the process runner's tests: it exits with a given code,
// sleeps, crashes, writes to stderr, or records the arguments it was given.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    const char *what = argv[1];
    if (std::strcmp(what, "exit") == 0 && argc > 2)
        return std::atoi(argv[2]);
    if (std::strcmp(what, "sleep") == 0 && argc > 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (std::strcmp(what, "crash") == 0) {
        std::raise(SIGSEGV);
        return 0;
    }
    if (std::strcmp(what, "stderr") == 0 && argc > 2) {
        std::fprintf(stderr, "%s\n", argv[2]);
        return 4;
    }
    if (std::strcmp(what, "args") == 0 && argc > 2) {
        FILE *out = std::fopen(argv[2], "wb");
        if (!out)
            return 3;
        for (int i = 3; i < argc; ++i)
            std::fprintf(out, "%s\n", argv[i]);
        std::fclose(out);
        return 0;
    }
    return 2;
}
