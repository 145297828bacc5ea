// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
"use strict";

// Opens a QTarvel channel over a WebSocket and opens a new one whenever the connection
// drops. Each connection gets a fresh channel: proxies of the old one are dead.
//
//   const connection = new TarvelConnection({
//       url,                      // ws:// URL of the host
//       onReady(channel) {},      // a new channel has every proxy
//       onStatus(state, text) {}, // "connecting", "connected", "disconnected"
//       onSend(text) {},          // optional: every outgoing message
//       onReceive(text) {},       // optional: every incoming message, before the channel
//       onReceived(text) {},      // optional: every incoming message, after the channel
//   });
function TarvelConnection(options)
{
    const retryDelays = [250, 500, 1000, 2000, 4000];
    let socket = null;
    let attempts = 0;
    let retryTimer = null;
    let closedOnPurpose = false;

    function status(state, text)
    {
        if (options.onStatus) {
            options.onStatus(state, text);
        }
    }

    function open()
    {
        retryTimer = null;
        closedOnPurpose = false;
        status("connecting", "Connecting to " + options.url);
        let current;
        try {
            current = new WebSocket(options.url);
        } catch (error) {
            status("disconnected", "Invalid address: " + error.message);
            return;
        }
        socket = current;

        current.onopen = function () {
            attempts = 0;
            const transport = {
                send(text) {
                    if (options.onSend) {
                        options.onSend(text);
                    }
                    current.send(text);
                },
                onmessage: null
            };
            current.onmessage = function (event) {
                if (options.onReceive) {
                    options.onReceive(event.data);
                }
                if (transport.onmessage) {
                    transport.onmessage(event);
                }
                if (options.onReceived) {
                    options.onReceived(event.data);
                }
            };
            new QTarvel(transport, function (channel) {
                if (socket !== current) {
                    return;
                }
                status("connected", "Connected to " + options.url);
                options.onReady(channel);
            });
        };

        current.onclose = function () {
            if (socket !== current) {
                return;
            }
            socket = null;
            if (closedOnPurpose) {
                status("disconnected", "Disconnected");
                return;
            }
            const delay = retryDelays[Math.min(attempts, retryDelays.length - 1)];
            attempts += 1;
            status("disconnected", "Connection lost; retrying in " + (delay / 1000) + " s");
            retryTimer = setTimeout(open, delay);
        };
    }

    this.close = function ()
    {
        closedOnPurpose = true;
        if (retryTimer !== null) {
            clearTimeout(retryTimer);
            retryTimer = null;
        }
        if (socket) {
            const closing = socket;
            socket = null;
            closing.onclose = null;
            closing.onmessage = null;
            closing.close();
            status("disconnected", "Disconnected");
        }
    };

    open();
}

// The host's WebSocket endpoint: the server that served the page, on the same port.
TarvelConnection.defaultUrl = function ()
{
    return (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/";
};
