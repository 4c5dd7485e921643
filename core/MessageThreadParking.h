#pragma once

// On Linux the framework's message thread in an LV2 plug-in polls its queue once a millisecond while
// it has nothing to do: a thousand wake-ups a second with nothing connected. Parking holds that
// thread in poll() on the queue's descriptors until a message, a timer or a request to stop
// arrives. Another thread that drives the queue (a host's idle call while an editor is open) is
// never held: parking pauses until the framework's thread runs the queue again.
namespace MessageThreadParking
{
// Message thread or the host's thread creating an instance. Idempotent; the parking lasts until the
// framework shuts down with the last instance. Elsewhere than Linux a no-op.
void install();
} // namespace MessageThreadParking
