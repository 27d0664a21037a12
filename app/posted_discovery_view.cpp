/*
 * Turns the calls of a discovery run into work on the UI queue: log lines go through post_log, the
 * other calls through post. Text is converted before posting, so a queued change owns its QString.
 */
#include "app/posted_discovery_view.h"

#include "app/iodd_gui.h"
#include "app/ui_queue.h"

PostedDiscoveryView::PostedDiscoveryView(std::shared_ptr<UiQueue> queue, IoddGui* window)
    : queue_(std::move(queue)), window_(window) {}

void PostedDiscoveryView::reset_list() {
  // Captures a copy of the window pointer, not this, so the change does not depend on the view's
  // lifetime.
  queue_->post([window = window_] { window->reset_device_list(); });
}

void PostedDiscoveryView::show_error_box(const std::string& text) {
  queue_->post([window = window_, text = QString::fromStdString(text)] { window->show_error_box(text); });
}

void PostedDiscoveryView::log(const std::string& message, const std::string& kind) {
  queue_->post_log({QString::fromStdString(message), QString::fromStdString(kind)});
}

void PostedDiscoveryView::append_device(const std::string& name) {
  queue_->post([window = window_, name = QString::fromStdString(name)] { window->append_device(name); });
}

void PostedDiscoveryView::rebuild_action_bar() {
  queue_->post([window = window_] { window->update_action_buttons(); });
}
