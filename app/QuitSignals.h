#pragma once

// On Linux, logging off or shutting down ends a desktop program with SIGTERM, a closed terminal
// with SIGHUP and Ctrl+C in it with SIGINT. Those end the program as closing its window does: the event loop stops
// and the exit code is 0. Nothing is saved either way.
void quitOnTerminationSignals();
