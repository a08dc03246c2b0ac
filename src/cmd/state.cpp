#include "cmd/state.h"

namespace coralvane::cmd {

types::Options& GetOptions() {
  static types::Options options;
  return options;
}

types::AppInfo& GetAppInfo() {
  static types::AppInfo info;
  return info;
}

}  // namespace coralvane::cmd
