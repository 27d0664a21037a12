/*
 * Each owner wraps a unique_ptr whose deleter calls libcurl's matching free function, and a null
 * from libcurl becomes a TransportError. get() only lends the raw pointer, so an owner must
 * outlive the transfer that uses it.
 */
#pragma once

// Move-only owners of libcurl resources, so every early return and exception
// frees them.

#include <curl/curl.h>

#include <memory>
#include <string>

#include "net/transport_error.h"

namespace net {

class CurlEasy {
 public:
  CurlEasy() : handle_(curl_easy_init()) {
    if (!handle_) throw TransportError("Could not create an HTTP client handle");
  }
  CURL* get() const { return handle_.get(); }

 private:
  struct Cleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  std::unique_ptr<CURL, Cleanup> handle_;
};

class CurlSlist {
 public:
  void append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_.get(), line.c_str());
    if (grown == nullptr) throw TransportError("Out of memory building request headers");
    // curl_slist_append returns the head, which stays the same once the list has an entry; reset
    // without this release would free the list just grown. A failed append leaves the old list
    // owned.
    list_.release();
    list_.reset(grown);
  }
  curl_slist* get() const { return list_.get(); }

 private:
  struct Cleanup {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  std::unique_ptr<curl_slist, Cleanup> list_;
};

// Created on first use, for the handle that will send it.
class CurlMime {
 public:
  // Later calls ignore easy and return the first form.
  curl_mime* get(CURL* easy) {
    if (!mime_) {
      mime_.reset(curl_mime_init(easy));
      if (!mime_) throw TransportError("Out of memory building a form");
    }
    return mime_.get();
  }

 private:
  struct Cleanup {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
  };
  std::unique_ptr<curl_mime, Cleanup> mime_;
};

}  // namespace net
