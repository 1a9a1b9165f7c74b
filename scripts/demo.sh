#!/usr/bin/env bash
# The demo runs the driver against the bundled service simulator. It arrives with the driver.
echo "demo: the service driver and its simulator are not built yet" >&2
exit 1
