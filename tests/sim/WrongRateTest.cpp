// A port at another rate than the device's reads something else: the simulator's wrong-rate
// stream must look like that, and a rate within a UART's tolerance must read true.
#include "sim/WrongRate.h"

#include <gtest/gtest.h>

#include "device/BackupLineAssembler.h"
#include "sim/RaceImpulses.h"

namespace harvel {
namespace {

TEST(WrongRate, WhatAPortReadsAtItsRate) {
    const std::string line = sim::BackupLineOf(sim::SimImpulse{42, 1, 36000000}) + "\r";
    const struct {
        int device;
        int port;
        bool same;
    } cases[] = {
        {9600, 9600, true},    // the right rate
        {9600, 9700, true},    // 1 % off: within what a UART takes
        {19200, 9600, false},  // twice as fast: half the bytes, all wrong
        {9600, 19200, false}, {115200, 9600, false}, {9600, 115200, false},
    };
    for (const auto& c : cases) {
        const std::string read = sim::ReadAtRate(line, c.device, c.port);
        EXPECT_EQ(read == line, c.same) << c.device << " read at " << c.port;
        BackupLineAssembler assembler;
        int taken = 0;
        assembler.SetHandler([&](const Impulse&) { ++taken; });
        assembler.Feed(read);
        EXPECT_EQ(taken, c.same ? 1 : 0) << c.device << " read at " << c.port;
    }
    // A byte at a slower port spans several of the device's: fewer bytes arrive.
    EXPECT_LT(sim::ReadAtRate(line, 19200, 9600).size(), line.size());
    EXPECT_FALSE(sim::ReadAtRate(line, 9600, 19200).empty());
}

}  // namespace
}  // namespace harvel
