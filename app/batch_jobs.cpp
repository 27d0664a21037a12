// The window's two batch jobs run the plain job functions on their worker;
// the events they report are posted to the UI thread as window changes.

#include "app/iodd_gui.h"

void IoddGui::download_and_upload(const jobs::BatchInputs& inputs, jobs::EventSink& events) {
  jobs::download_and_upload(inputs, events);
}

void IoddGui::upload_selected_local(const jobs::BatchInputs& inputs, jobs::EventSink& events) {
  jobs::upload_selected_local(inputs, events);
}
