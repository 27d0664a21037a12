// The window's two batch jobs run the plain job functions on their worker;
// the view they report through posts every change to the UI thread.

#include "app/iodd_gui.h"

void IoddGui::download_and_upload(const jobs::BatchInputs& inputs, jobs::BatchView& view) {
  jobs::download_and_upload(inputs, view);
}

void IoddGui::upload_selected_local(const jobs::BatchInputs& inputs, jobs::BatchView& view) {
  jobs::upload_selected_local(inputs, view);
}
