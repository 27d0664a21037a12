// The two batch jobs arrive in their own change; until then the action
// bar's batch buttons start a worker that has nothing to do.

#include "app/iodd_gui.h"

void IoddGui::download_and_upload(const BatchInputs&) {}

void IoddGui::upload_selected_local(const BatchInputs&) {}
