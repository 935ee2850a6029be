// gwfarm: a farm of GSM-VoIP gateway devices on loopback, the peer that
// Tenvarix's end-to-end tests, demo and benchmarks route calls to. See
// README.md beside this file.
#include <cstdio>
#include <cstring>
#include <memory>

#include "farm.h"
#include "farm_layout.h"
#include "farm_loop.h"
#include "options.h"

int main(int argc, char** argv) {
  using namespace gwfarm;
  FarmOptions opt;
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    print_usage();
    return 0;
  }
  if (!parse_options(argc, argv, opt)) {
    print_usage();
    return 2;
  }
  auto layout = std::make_unique<FarmLayout>();
  bool ok = opt.ini_path[0] != '\0' ? layout_from_ini(opt.ini_path, *layout) : layout_from_options(opt, *layout);
  if (!ok) return 2;
  if (opt.serve_first != 0 && !restrict_layout(*layout, opt.serve_first, opt.serve_last)) return 2;
  if (opt.write_ini_path[0] != '\0') {
    if (!write_layout_ini(*layout, opt.write_ini_path)) {
      fprintf(stderr, "gwfarm: cannot write %s\n", opt.write_ini_path);
      return 1;
    }
    return 0;
  }
  Farm farm;
  if (!farm_init(farm, opt, std::move(layout))) return 2;
  if (!farm_open(farm)) {
    farm_close(farm);
    return 1;
  }
  int rc = farm_run(farm);
  farm_close(farm);
  return rc;
}
