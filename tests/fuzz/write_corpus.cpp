// Writes the seed inputs of one fuzz target into a directory, one file per seed:
//   write_fuzz_corpus pickle_restore|context_binary|context_create|op_validation DIR

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/fuzz_seeds.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s pickle_restore|context_binary|context_create|op_validation DIR\n", argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    std::vector<fx::fuzz::Seed> seeds;
    if (target == "pickle_restore")
        seeds = fx::fuzz::pickle_seeds();
    else if (target == "context_binary")
        seeds = fx::fuzz::context_seeds();
    else if (target == "context_create")
        seeds = fx::fuzz::creation_seeds();
    else if (target == "op_validation")
        seeds = fx::fuzz::validation_seeds();
    else {
        std::fprintf(stderr, "%s: unknown target %s\n", argv[0], argv[1]);
        return 2;
    }
    for (const fx::fuzz::Seed &s : seeds) {
        const std::string path = std::string(argv[2]) + "/seed-" + s.name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
