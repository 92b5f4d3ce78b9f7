#pragma once
// Test cases run as separate processes side by side; each gets files of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

inline std::string testTempPath(const std::string& name) {
  return ::testing::TempDir() + std::to_string(::getpid()) + "." + name;
}
