// szdd-compress IN OUT: compresses one file of the distribution. The last
// character of IN's name goes into the header, so that the expanded file
// can get its name back from OUT's, whose last character stands in for it.
#include <cstdio>
#include <string>

#include "tools/szdd/szdd_compress.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: szdd-compress IN OUT\n");
        return 2;
    }
    std::string source = argv[1];
    std::string name = source.substr(source.find_last_of('/') + 1);
    unsigned char last_character = name.empty() ? 0 : static_cast<unsigned char>(name.back());
    CompressResult result = szdd_compress_file(source, argv[2], last_character);
    if (!result.ok) {
        std::fprintf(stderr, "szdd-compress: %s\n", result.error.c_str());
        return 1;
    }
    return 0;
}
