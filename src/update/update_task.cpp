#include "update/update_task.h"

namespace kiv {

void update_task_spawn(App& app) { (void)app; }

}  // namespace kiv
