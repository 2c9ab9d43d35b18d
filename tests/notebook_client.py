"""The notebook client the kernel tests run cells with.

nbclient waits for a cell's execute reply by polling the shell socket while it also sends the
Output widgets' state to the kernel on that same socket. Under load pyzmq's asyncio poll can
lose the wake-up of a reply that arrives during such a send (its socket events are
edge-triggered) and then sees the reply only when the poll's time-out runs out: the cell passes
after idling for the whole time-out. Polling in short steps sees the reply at once."""
import queue
import time

import nbclient

STEP = 0.2  # s, one poll of the shell socket


class NotebookClient(nbclient.NotebookClient):
    async def async_start_new_kernel_client(self):
        kc = await super().async_start_new_kernel_client()
        shell = kc.shell_channel
        wait_once = shell.get_msg

        async def get_msg(timeout=None):
            deadline = None if timeout is None else time.monotonic() + timeout
            while True:
                left = STEP if deadline is None else max(0.0, min(STEP, deadline - time.monotonic()))
                try:
                    return await wait_once(timeout=left)
                except queue.Empty:
                    if deadline is not None and time.monotonic() >= deadline:
                        raise

        shell.get_msg = get_msg
        return kc
