// Writes a Brimlode.cfg for the benchmark: the defaults with the proxy port,
// the cache size and the largest HTTP object changed.
//
//   write_config PATH PORT CACHE_MB MAX_HTTP_OBJECT_KB
#include "config/config.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s PATH PORT CACHE_MB MAX_HTTP_OBJECT_KB\n", argv[0]);
        return 2;
    }
    std::string path = argv[1];
    std::string directory = path.substr(0, path.find_last_of('/') + 1);
    // A path that does not exist yields the defaults.
    std::string absent = path + ".absent";
    if (!load_config_file(absent.c_str(), directory.c_str())) {
        fprintf(stderr, "write_config: cannot build the defaults\n");
        return 1;
    }
    config_record& config = get_config();
    config.proxy_port = static_cast<uint16_t>(atoi(argv[2]));
    config.cache_size_mb = static_cast<uint32_t>(atoi(argv[3]));
    config.max_http_object_kb = static_cast<uint32_t>(atoi(argv[4]));
    if (!save_config_file(path.c_str())) {
        fprintf(stderr, "write_config: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
