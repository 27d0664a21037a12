/*
 * Turns a job's calls into closures on the shared queue, each owning copies of its arguments.
 * Discovery's list changes pass through a second wrapper that checks the generation; everything
 * else goes straight to the queue.
 */
#include "app/posted_views.h"

#include "app/iodd_gui.h"
#include "app/ui_queue.h"

void WindowPoster::post(std::function<void(IoddGui&)> change) {
  // Captures the window pointer, not this, so a queued change can still run after the view that
  // posted it is destroyed.
  queue_->post([window = window_, change = std::move(change)] { change(*window); });
}

void WindowPoster::post_log(const std::string& message, const std::string& kind) {
  queue_->post_log({QString::fromStdString(message), QString::fromStdString(kind)});
}

void PostedDiscoveryView::post_while_current(std::function<void(IoddGui&)> change) {
  post([generation = generation_, change = std::move(change)](IoddGui& w) {
    // Compared when the change runs, not when posted: a change from generation 3 is skipped if the
    // window has reached 4.
    if (w.listing_generation() == generation) change(w);
  });
}

void PostedDiscoveryView::reset_list() {
  post_while_current([](IoddGui& w) { w.reset_device_list(); });
}

void PostedDiscoveryView::show_error_box(const std::string& text) {
  // Owns its text, since the caller's reference may be dead when the box opens.
  post([text = QString::fromStdString(text)](IoddGui& w) { w.show_error_box(text); });
}

void PostedDiscoveryView::log(const std::string& message, const std::string& kind) { post_log(message, kind); }

void PostedDiscoveryView::append_device(const std::string& name) {
  post_while_current([name = QString::fromStdString(name)](IoddGui& w) { w.append_device(name); });
}

void PostedDiscoveryView::rebuild_action_bar() {
  post_while_current([](IoddGui& w) { w.update_action_buttons(); });
}

void PostedBatchView::log(const std::string& message, const std::string& kind) { post_log(message, kind); }

void PostedBatchView::show_warning_box(const std::string& text) {
  post([text = QString::fromStdString(text)](IoddGui& w) { w.show_warning_box(text); });
}

void PostedBatchView::show_progress() {
  post([](IoddGui& w) { w.apply_show_progress(); });
}

void PostedBatchView::reset_progress(int total) {
  post([total](IoddGui& w) { w.apply_reset_progress(total); });
}

void PostedBatchView::update_progress(int current, int total) {
  // No generation check here: a newer listing run does not drop a batch's progress.
  post([current, total](IoddGui& w) { w.apply_update_progress(current, total); });
}

void PostedBatchView::complete_progress() {
  post([](IoddGui& w) { w.apply_complete_progress(); });
}
