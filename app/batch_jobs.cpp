// Placeholder bodies for the two batch jobs; the change that brings their
// protocols into the program replaces this file with calls of
// jobs::download_and_upload and jobs::upload_selected_local.

#include "app/iodd_gui.h"

void IoddGui::download_and_upload(const jobs::BatchInputs&, jobs::BatchView&) {}

void IoddGui::upload_selected_local(const jobs::BatchInputs&, jobs::BatchView&) {}
