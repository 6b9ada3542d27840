// A wait that keeps the window responsive: timers, device events and commands keep running.
#pragma once

// Repeats ms / 10 times (rounded towards zero): sleep 10 ms, then handle all pending events.
// Less than 10 ms returns at once.
void WaitWithMessages(int ms);
