#include "gui/main_thread.h"

#include <glib.h>

#include <thread>

namespace kiv {
namespace {

std::thread::id main_id;

gboolean run_job_cb(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_job_cb(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void main_thread_init() { main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_id; }

void main_thread_post(std::function<void()> job) {
  // An idle source on the default context: it runs in the order posted, and
  // never inside the caller even when the caller is the main thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job_cb, new std::function<void()>(std::move(job)),
                  free_job_cb);
}

}  // namespace kiv
