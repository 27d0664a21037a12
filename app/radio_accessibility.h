#pragma once

// The window's radio buttons are not auto-exclusive (an answer may show
// neither choice selected; see bind_radio), and Qt tells assistive
// technology that such a button is a check box. This makes every radio
// button say it is a radio button, and makes activating it through
// assistive technology the same as clicking it: Qt's own toggle action
// flips the button without a click, so the bound value would not follow.

// Idempotent; call before the first radio button is asked for its
// accessible interface (Qt keeps the first interface made for a widget).
void install_radio_button_accessibility();
