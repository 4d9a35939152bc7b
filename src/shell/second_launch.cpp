/*
 * Handles a later launch inside the running instance. The PDF paths taken from its arguments and
 * folder go into the recent list and the opened set. The numbers the opened set gives back reach
 * the page through a script, once the main window is in front.
 */
#include "shell/second_launch.h"

#include "pdffile/opened.h"
#include "pdffile/pdf_paths.h"
#include "pdffile/recent_pdfs.h"

namespace kiv {

std::string pdf_more_script(const std::vector<std::uint64_t>& numbers) {
  std::string script = "window.__kivPdfMore && window.__kivPdfMore([";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) script += ',';
    script += std::to_string(numbers[i]);
  }
  return script + "]);";
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& folder) {
  const std::vector<std::string> paths = forwarded_pdf_paths(args, folder);
  // Also without PDFs: the list is then rewritten from what it holds.
  recent_pdf_add(app, paths);
  const std::vector<std::uint64_t> numbers = opened_merge(*app.opened, paths);
  // By this point the recent list and the opened set have changed, even when there is no window.
  if (app.main_window == nullptr || !app.main_window->exists()) return;
  app.main_window->bring_to_front();
  if (!numbers.empty()) app.main_window->run_script(pdf_more_script(numbers));
}

}  // namespace kiv
