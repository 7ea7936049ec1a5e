// SPDX-License-Identifier: MIT
#ifndef WAVRAMP_TEST_CAPTURE_H
#define WAVRAMP_TEST_CAPTURE_H

#include <iostream>
#include <sstream>
#include <string>

// Collects what std::cout and std::cerr receive while it lives.
class Capture {
  public:
    // rdbuf(buffer) installs the new buffer and returns the old one, so each call both redirects
    // and saves.
    Capture()
        : savedOut_(std::cout.rdbuf(out_.rdbuf())), savedErr_(std::cerr.rdbuf(err_.rdbuf())) {}
    // Restores before the string streams die, or std::cout and std::cerr would keep dangling
    // buffers.
    ~Capture() {
        std::cout.rdbuf(savedOut_);
        std::cerr.rdbuf(savedErr_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }

  private:
    // Declared before the saved pointers, whose initialisers use these buffers.
    std::ostringstream out_;
    std::ostringstream err_;
    std::streambuf* savedOut_;
    std::streambuf* savedErr_;
};

#endif  // WAVRAMP_TEST_CAPTURE_H
