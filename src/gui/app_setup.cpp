/*
 * Fills a main-window plan from the config and its product variant, builds the window, and starts
 * the update task only after that build succeeds.
 */
#include "gui/app_setup.h"

#include "gui/main_window.h"
#include "pdffile/opened.h"
#include "pdffile/recent_pdfs.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/page_scripts.h"
#include "shell/variant.h"
#include "update/update_task.h"

namespace kiv {

Result<void> app_setup(App& app, Bridge& bridge, const AppContext& context) {
  const Config& config = *app.config;
  const ProductVariant variant = variant_of(config.product_name);
  if (variant == ProductVariant::kPdf) {
    // Opened holds exactly the command line's PDFs at this point.
    recent_pdf_add(app, app.opened->paths());
  }

  // The profile sits under the data home, or under the current folder when there is none: data
  // home /d and identifier x give /d/x/webview and /d/x/webview-cache, and without a data home
  // ./x/webview.
  const std::string profile = app.folders.data_home.value_or(".") + "/" + config.identifier;
  MainWindowPlan plan;
  plan.start_url = start_url(config, variant);
  plan.title = std::string(variant_title(variant));
  plan.start_script = main_window_start_script(config);
  plan.data_dir = profile + "/webview";
  plan.cache_dir = profile + "/webview-cache";
  (void)context;
  if (auto built = main_window_build(app, bridge, plan); !built) return built;

  update_task_spawn(app);
  return {};
}

}  // namespace kiv
