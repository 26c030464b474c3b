#pragma once
// Figures for the device report: physical memory, and the computer's maker
// and model.
#include <QString>
#include <cstdint>
#include <string>

constexpr const char* kMemInfoPath = "/proc/meminfo";

// Available and total physical memory in bytes (MemAvailable and MemTotal).
// Leaves both untouched when the figures cannot be read.
void getPhysicalMemory(uint64_t& available, uint64_t& total,
                       const QString& memInfoPath = QString::fromLatin1(kMemInfoPath));
// getDeviceModel() as UTF-8.
std::string getDeviceModelString();
