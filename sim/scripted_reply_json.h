#pragma once

// Scripted replies in tavrin-sim's configuration, so a demo or a training
// session can show what a hostile or broken peer does to Tavrin.

#include <vector>

#include <nlohmann/json.hpp>

#include "sim/server.h"

namespace sim {

// Reads a list of scripted replies; each answers one request, in order:
//   {"status": 200, "body": "...", "content_type": "application/json",
//    "delay_ms": 0,
//    "fault": "none" | "drop_mid_body" | "stall" | "drip" | "redirect",
//    "stall_ms": 0,             stall: how long the request is held
//    "drip_rate": 100,          drip: bytes per second
//    "location": "http://...",  redirect: where to
//    "chunked": false,          send the body without announcing its length
//    "generated": {"open_brackets": N} | {"array_of_zeros": N} | {"filler": N},
//    "zip_bomb": N,             the body is a ZIP archive whose member inflates to N bytes
//    "times": 1}                how many requests this reply answers
// Every member is optional. Throws std::runtime_error naming what is wrong.
std::vector<ScriptedReply> scripted_replies_from_json(const nlohmann::json& list);

}  // namespace sim
