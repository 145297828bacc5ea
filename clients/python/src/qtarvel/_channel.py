# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""The client channel: one connection to a host, its requests and its proxies."""

from __future__ import annotations

import asyncio
import inspect
import json
import logging
import random
from collections.abc import Mapping
from typing import Any, Callable, Iterator

from ._errors import TarvelError, closed_error
from ._models import MODEL_CHANGED, MODEL_OPEN, Model
from ._proxy import Proxy, ProxyState, run_callback, state_of
from ._transport import DEFAULT_MAX_MESSAGE_SIZE, Transport, TransportClosed, check_address, open_transport

log = logging.getLogger("qtarvel")

SIGNAL, PROPERTY_UPDATE, INIT, IDLE, DEBUG = 1, 2, 3, 4, 5
INVOKE_METHOD, CONNECT_TO_SIGNAL, DISCONNECT_FROM_SIGNAL, SET_PROPERTY, RESPONSE = 6, 7, 8, 9, 10
HEARTBEAT = 16

# The protocol extensions this client speaks, with their versions.
SUPPORTED_EXTENSIONS = {"errors": 1, "types": 1, "liveness": 1, "models": 1}

DEFAULT_TIMEOUT = 30.0

# queue_while_reconnecting=True keeps up to this many calls and writes.
DEFAULT_QUEUE_LIMIT = 1000

# liveness=True: a heartbeat every interval; the host's silence for timeout after one
# closes the connection (seconds).
_LIVENESS_DEFAULTS = {"interval": 5.0, "timeout": 10.0}

_BACKOFF_DEFAULTS: dict[str, Any] = {"initial_delay": 0.25, "max_delay": 10.0, "factor": 2.0, "jitter": 0.5, "max_attempts": None}


def _message_type(message: dict) -> int | None:
    value = message.get("type")
    if type(value) is int:
        return value
    if type(value) is float and value.is_integer():
        return int(value)
    return None


def _preview(text: str) -> str:
    return text if len(text) <= 200 else text[:200] + "..."


class Objects(Mapping):
    """The proxies of a channel by object id; ``objects.calc`` is ``objects["calc"]``."""

    def __init__(self) -> None:
        self._table: dict[str, Proxy] = {}

    def __getitem__(self, object_id: str) -> Proxy:
        return self._table[object_id]

    def __iter__(self) -> Iterator[str]:
        return iter(list(self._table))

    def __len__(self) -> int:
        return len(self._table)

    def __getattr__(self, object_id: str) -> Proxy:
        if object_id.startswith("__") and object_id.endswith("__") or object_id == "_table":
            raise AttributeError(object_id)
        try:
            return self._table[object_id]
        except KeyError:
            known = ", ".join(sorted(self._table)) or "none"
            raise AttributeError(f"The host publishes no object {object_id!r} (objects: {known})") from None

    def __dir__(self) -> list[str]:
        return sorted(name for name in self._table if name.isidentifier())

    def __repr__(self) -> str:
        return f"<qtarvel.Objects {sorted(self._table)!r}>"


class _Waiting:
    """A call or write that waits for the reconnection: dispatch() sends it once the
    proxies are refreshed, fail(error) settles it without sending."""

    __slots__ = ("dispatch", "fail")

    def __init__(self, dispatch: Callable[[], None], fail: Callable[[TarvelError], None]) -> None:
        self.dispatch = dispatch
        self.fail = fail


class _Attachment:
    """One transport while the channel uses it: its reader and its writer."""

    def __init__(self, channel: "Channel", transport: Transport) -> None:
        self.transport = transport
        self.outgoing: asyncio.Queue[str] = asyncio.Queue()
        self.closed = False
        # Set by every message from the host; cleared when a heartbeat goes out.
        self.heard = asyncio.Event()
        self.heartbeat: asyncio.Task | None = None
        self.reader = asyncio.ensure_future(channel._read(self))
        self.writer = asyncio.ensure_future(channel._write(self))

    async def close(self) -> None:
        if self.closed:
            return
        self.closed = True
        current = asyncio.current_task()
        for task in (self.reader, self.writer, self.heartbeat):
            if task is not None and task is not current:
                task.cancel()
        await self.transport.close()


class Channel:
    """A connection to a host's channel. Made by ``await qtarvel.connect(address)``.

    ``objects`` holds a proxy per published object the client knows, registered and
    wrapped ones alike; ``state`` is "connecting", "open", "reconnecting" or "closed";
    ``extensions`` holds what the host confirmed of the extensions asked for.
    """

    def __init__(
        self,
        address: str | Callable[[], Any],
        *,
        errors: bool = True,
        types: bool = False,
        timeout: float | None = DEFAULT_TIMEOUT,
        reconnect: bool | dict[str, Any] = True,
        queue_while_reconnecting: bool | int = False,
        max_message_size: int = DEFAULT_MAX_MESSAGE_SIZE,
        local_socket_owner: int | None = None,
        liveness: bool | dict[str, float] = False,
        models: bool = False,
        on_ready: Callable[["Channel"], Any] | None = None,
        on_error: Callable[[TarvelError], Any] | None = None,
        on_state_change: Callable[[str], Any] | None = None,
        on_close: Callable[[TarvelError], Any] | None = None,
    ) -> None:
        # A callable opens a transport of the application's own for each connection.
        self._opener: Callable[[], Any] | None = None
        if callable(address):
            self._opener = address
            self.address = f"<transport of {getattr(address, '__qualname__', type(address).__name__)}>"
        else:
            check_address(address)
            self.address = address
        self.objects = Objects()
        self.extensions: dict[str, int] = {}
        self.classes: dict[str, Any] = {}
        self.timeout = timeout
        self.on_ready = on_ready
        self.on_error = on_error
        self.on_state_change = on_state_change
        self.on_close = on_close
        self.last_error: TarvelError | None = None
        self._liveness = self._liveness_settings(liveness)
        wanted = {"errors": errors, "types": types, "liveness": self._liveness is not None, "models": models}
        self._asked = {name: version for name, version in SUPPORTED_EXTENSIONS.items() if wanted[name]}
        self._backoff = self._backoff_settings(reconnect)
        if queue_while_reconnecting is True:
            self._queue_limit = DEFAULT_QUEUE_LIMIT
        elif queue_while_reconnecting is False or queue_while_reconnecting is None:
            self._queue_limit = 0
        elif type(queue_while_reconnecting) is int and queue_while_reconnecting >= 1:
            self._queue_limit = queue_while_reconnecting
        else:
            raise ValueError("queue_while_reconnecting must be True, False or a whole number of at least 1")
        # Calls and writes made while the channel reconnects: (dispatch, fail) pairs.
        self._queue: list[_Waiting] = []
        self._dispatching = False
        self._max_message_size = max_message_size
        self._local_socket_owner = local_socket_owner
        self._state = "connecting"
        self._attachment: _Attachment | None = None
        self._next_id = 0
        self._pending: dict[Any, tuple[asyncio.Future, Callable[[dict], Any]]] = {}
        self._refresh: dict[str, Any] | None = None
        self._reconnector: asyncio.Task | None = None
        self._closed_event = asyncio.Event()
        self._attempt = 0
        # The models opened over the current connection, by object id.
        self._models: dict[str, Model] = {}

    @staticmethod
    def _liveness_settings(liveness: bool | dict[str, float] | None) -> dict[str, float] | None:
        if liveness is False or liveness is None:
            return None
        settings = dict(_LIVENESS_DEFAULTS)
        if isinstance(liveness, dict):
            unknown = set(liveness) - set(settings)
            if unknown:
                raise TypeError(f"unknown liveness settings: {', '.join(sorted(unknown))}")
            settings.update(liveness)
        elif liveness is not True:
            raise TypeError("liveness must be True, False or a dict of interval and timeout")
        for key, value in settings.items():
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not value > 0:
                raise ValueError(f"liveness: {key} must be a positive number of seconds")
        return settings

    @staticmethod
    def _backoff_settings(reconnect: bool | dict[str, Any]) -> dict[str, Any] | None:
        if reconnect is False:
            return None
        settings = dict(_BACKOFF_DEFAULTS)
        if isinstance(reconnect, dict):
            unknown = set(reconnect) - set(settings)
            if unknown:
                raise TypeError(f"unknown reconnect settings: {', '.join(sorted(unknown))}")
            settings.update(reconnect)
        if not 0 <= settings["jitter"] <= 1 or settings["factor"] < 1:
            raise ValueError("reconnect: jitter must be between 0 and 1 and factor at least 1")
        return settings

    # ---- state ----

    @property
    def state(self) -> str:
        return self._state

    def _set_state(self, state: str) -> None:
        if self._state == state and state != "reconnecting":
            return
        self._state = state
        if self.on_state_change is not None:
            run_callback(self.on_state_change, (state,), "on_state_change")

    def _report(self, error: TarvelError) -> None:
        if self.on_error is not None:
            run_callback(self.on_error, (error,), "on_error")
        else:
            log.warning("%s", error)

    @property
    def errors_enabled(self) -> bool:
        return "errors" in self.extensions

    # ---- opening and closing ----

    async def _open(self) -> None:
        """Opens a transport and initialises over it; raises TarvelError on failure."""
        try:
            async with asyncio.timeout(self.timeout):
                if self._opener is not None:
                    transport = self._opener()
                    if inspect.isawaitable(transport):
                        transport = await transport
                else:
                    transport = await open_transport(self.address, self._max_message_size,
                                                     self._local_socket_owner)
        except TransportClosed as error:
            raise TarvelError("unreachable", str(error)) from None
        except TimeoutError:
            raise TarvelError("timeout", f"No connection to {self.address} within {self.timeout} s.") from None
        if self._state == "closed":
            await transport.close()
            raise closed_error("The channel was closed.")
        self._attachment = _Attachment(self, transport)
        message: dict[str, Any] = {"type": INIT}
        if self._asked:
            message["extensions"] = dict(self._asked)
        try:
            await self._request(message, self._initialised, self.timeout, internal=True)
        except TarvelError as error:
            attachment, self._attachment = self._attachment, None
            if attachment is not None:
                await attachment.close()
            if error.code == "timeout":
                raise TarvelError("timeout", f"The host at {self.address} did not describe its objects "
                                             f"within {self.timeout} s.") from None
            raise

    async def start(self) -> "Channel":
        try:
            await self._open()
        except BaseException as error:
            self._close(error if isinstance(error, TarvelError) else closed_error())
            raise
        return self

    def _initialised(self, response: dict) -> "Channel":
        confirmed = response.get("extensions")
        confirmed = confirmed if isinstance(confirmed, dict) else {}
        self.extensions = {name: confirmed[name] for name in self._asked if name in confirmed}
        classes = response.get("classes")
        self.classes = classes if isinstance(classes, dict) and "types" in self.extensions else {}
        data = response.get("data")
        descriptions = data if isinstance(data, dict) else {}
        try:
            if self._refresh is not None:
                self._refresh_proxies(descriptions)
            else:
                self._build_proxies(descriptions)
        except RecursionError:
            log.error("The host's descriptions nest too deeply")
        self._attempt = 0
        self.last_error = None
        attachment = self._attachment
        if self._liveness is not None and "liveness" in self.extensions and attachment is not None:
            attachment.heartbeat = asyncio.ensure_future(self._beat(attachment, **self._liveness))
        self._set_state("open")
        self._flush_queue()
        if self.on_ready is not None:
            run_callback(self.on_ready, (self,), "on_ready")
        self._send({"type": IDLE})
        return self

    def _build_proxies(self, descriptions: dict) -> None:
        made = [self._make_proxy(object_id, description, wrapped=False)
                for object_id, description in descriptions.items()]
        # Property values may refer to any described object: unwrapped once all exist.
        for state in made:
            state.unwrap_properties()

    def _refresh_proxies(self, descriptions: dict) -> None:
        refresh = self._refresh
        assert refresh is not None
        stale: dict[str, ProxyState] = refresh["stale"]
        refreshed: list[ProxyState] = refresh["refreshed"]
        made = []
        for object_id, description in descriptions.items():
            existing = stale.pop(object_id, None)
            if existing is not None:
                existing.redescribe(description)
                existing.wrapped = False
                self.objects._table[object_id] = existing.proxy
                refreshed.append(existing)
            else:
                made.append(self._make_proxy(object_id, description, wrapped=False))
        for state in refreshed + made:
            state.unwrap_properties()
        self._refresh = None
        for state in stale.values():
            state.report_gone()
        for state in refreshed:
            for index in state.subscribed_indices():
                self._subscribe(state, index, True, refreshing=True)
        for state in refreshed:
            state.notify_changes()

    def _make_proxy(self, object_id: str, description: Any, wrapped: bool) -> ProxyState:
        state = ProxyState(self, object_id, wrapped)
        self.objects._table[object_id] = state.proxy
        state.describe(description)
        return state

    def _forget(self, state: ProxyState) -> None:
        if self.objects._table.get(state.id) is state.proxy:
            del self.objects._table[state.id]
        state.alive = False

    def _lost(self, attachment: _Attachment, reason: str) -> None:
        if attachment is not self._attachment or self._state == "closed":
            return
        self._attachment = None
        asyncio.ensure_future(attachment.close())
        error = closed_error(f"The connection to {self.address} closed: {reason}")
        self.last_error = error
        was_open = self._state == "open"
        self._fail_pending(error)
        self._forget_models()
        if self._backoff is None or not was_open and self._reconnector is None:
            self._close(error)
            return
        if self._reconnector is None:
            self._reconnector = asyncio.ensure_future(self._reconnect())

    def _fail_pending(self, error: TarvelError) -> None:
        pending, self._pending = self._pending, {}
        for future, _ in pending.values():
            if not future.done():
                future.set_exception(error)

    async def _reconnect(self) -> None:
        backoff = self._backoff
        assert backoff is not None
        try:
            while self._state != "closed":
                if backoff["max_attempts"] is not None and self._attempt >= backoff["max_attempts"]:
                    self._close(self.last_error or closed_error())
                    return
                base = min(backoff["max_delay"], backoff["initial_delay"] * backoff["factor"] ** self._attempt)
                delay = base * (1 - backoff["jitter"] * random.random())
                self._attempt += 1
                self._set_state("reconnecting")
                await asyncio.sleep(delay)
                # What the host no longer has is reported gone once the answer is in.
                self._refresh = {"stale": {object_id: state_of(proxy) for object_id, proxy
                                           in self.objects._table.items()}, "refreshed": []}
                try:
                    await self._open()
                    return
                except TarvelError as error:
                    self._refresh = None
                    self.last_error = error
        finally:
            self._reconnector = None

    def _close(self, error: TarvelError) -> None:
        if self._state == "closed":
            return
        self.last_error = error
        self._set_state("closed")
        self._fail_pending(error)
        self._forget_models()
        attachment, self._attachment = self._attachment, None
        if attachment is not None:
            asyncio.ensure_future(attachment.close())
        if self._reconnector is not None and self._reconnector is not asyncio.current_task():
            self._reconnector.cancel()
        waiting, self._queue = self._queue, []
        for entry in waiting:
            entry.fail(error)
        for proxy in list(self.objects._table.values()):
            state_of(proxy).end_streams()
        self._closed_event.set()
        if self.on_close is not None:
            run_callback(self.on_close, (error,), "on_close")

    async def close(self) -> None:
        """Closes the channel for good: what is pending fails with "closed"."""
        attachment = self._attachment
        self._close(closed_error("The channel was closed."))
        if attachment is not None:
            await attachment.close()

    async def wait_closed(self) -> None:
        await self._closed_event.wait()

    async def __aenter__(self) -> "Channel":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        await self.close()

    # ---- the wire ----

    @staticmethod
    def _to_host(value: Any) -> Any:
        if isinstance(value, Proxy):
            return {"id": state_of(value).id}
        if isinstance(value, (tuple, set, frozenset)):
            return list(value)
        raise TypeError(f"a {type(value).__name__} cannot be sent to the host")

    def _encode(self, message: dict) -> str:
        try:
            return json.dumps(message, default=self._to_host, allow_nan=False, ensure_ascii=False,
                              separators=(",", ":"))
        except (TypeError, ValueError, RecursionError) as error:
            raise TarvelError("argumentNotConvertible", f"The request cannot be sent as JSON: {error}") from None

    def _send(self, message: dict) -> None:
        attachment = self._attachment
        if attachment is None or attachment.closed:
            return
        attachment.outgoing.put_nowait(self._encode(message))

    def debug(self, text: str) -> None:
        """Prints text on the host's standard output, after "DEBUG: "."""
        self._send({"type": DEBUG, "data": text})

    async def _write(self, attachment: _Attachment) -> None:
        try:
            while True:
                text = await attachment.outgoing.get()
                await attachment.transport.send(text)
        except TransportClosed as error:
            self._lost(attachment, str(error))

    async def _beat(self, attachment: _Attachment, interval: float, timeout: float) -> None:
        """Sends a heartbeat every interval; a host that then sends nothing at all for
        timeout is stuck, and the connection is dropped as if it had closed."""
        last: int | None = None
        while attachment is self._attachment:
            await asyncio.sleep(interval)
            if attachment is not self._attachment or self._state != "open":
                return
            if last is not None:
                self._pending.pop(last, None)  # answered or not: the host was heard since
            attachment.heard.clear()
            last, answer = self._submit({"type": HEARTBEAT}, lambda response: None, internal=True)
            answer.add_done_callback(lambda done: done.cancelled() or done.exception())
            try:
                await asyncio.wait_for(attachment.heard.wait(), timeout)
            except TimeoutError:
                self._lost(attachment, f"the host sent nothing for {timeout:g} s after a heartbeat.")
                return

    async def _read(self, attachment: _Attachment) -> None:
        try:
            while True:
                text = await attachment.transport.receive()
                attachment.heard.set()
                if attachment is not self._attachment:
                    return
                self._receive(text)
        except TransportClosed as error:
            self._lost(attachment, str(error))
        except asyncio.CancelledError:
            raise
        except Exception as error:  # a fault of this client: the connection cannot go on
            log.exception("Unexpected failure while reading from the host")
            self._lost(attachment, f"the client failed: {error!r}")

    def _receive(self, text: str) -> None:
        try:
            message = json.loads(text)
        except (ValueError, RecursionError):
            log.error("invalid JSON message received: %s", _preview(text))
            return
        if not isinstance(message, dict):
            log.error("invalid message received: %s", _preview(text))
            return
        kind = _message_type(message)
        try:
            if kind == SIGNAL:
                self._handle_signal(message)
            elif kind == RESPONSE:
                self._handle_response(message)
            elif kind == PROPERTY_UPDATE:
                self._handle_property_update(message)
            elif kind == MODEL_CHANGED and "models" in self.extensions:
                object_id = message.get("object")
                model = self._models.get(object_id) if isinstance(object_id, str) else None
                if model is not None:
                    model._changed(message)
                else:
                    log.warning("Unhandled model change: %r", message.get("object"))
                # Paced by the same acknowledgement as property updates.
                self._send({"type": IDLE})
            else:
                log.error("invalid message received: %s", _preview(text))
        except RecursionError:
            log.error("A message of the host nests too deeply: %s", _preview(text))

    def _handle_signal(self, message: dict) -> None:
        object_id = message.get("object")
        proxy = self.objects._table.get(object_id) if isinstance(object_id, str) else None
        index = message.get("signal")
        if proxy is None or type(index) is not int:
            log.warning("Unhandled signal: %r::%r", object_id, index)
            return
        args = message.get("args")
        state_of(proxy).signal_emitted(index, self._unwrap(args) if isinstance(args, list) else [])

    def _handle_response(self, message: dict) -> None:
        if "id" not in message:
            log.error("Invalid response message received: %s", _preview(json.dumps(message)))
            return
        request_id = message["id"]
        try:
            entry = self._pending.pop(request_id, None)
        except TypeError:  # an id that cannot be a key (a list or an object)
            entry = None
        if entry is None:
            log.debug("Response without pending request received: %r", request_id)
            return
        future, handler = entry
        if future.done():
            return
        if self.errors_enabled and isinstance(message.get("error"), dict):
            future.set_exception(TarvelError.from_host(message["error"]))
            return
        try:
            result = handler(message)
        except TarvelError as error:
            future.set_exception(error)
            return
        except RecursionError:
            # The request was taken off the table: it must settle here.
            future.set_exception(TarvelError("invalidResponse", "The host's answer nests too deeply."))
            return
        future.set_result(result)

    def _handle_property_update(self, message: dict) -> None:
        entries = message.get("data")
        if not isinstance(entries, list):
            log.error("Invalid property update received: its data is no list")
            entries = []
        for entry in entries:
            entry = entry if isinstance(entry, dict) else {}
            object_id = entry.get("object")
            proxy = self.objects._table.get(object_id) if isinstance(object_id, str) else None
            if proxy is None:
                log.warning("Unhandled property update: %r", object_id)
                continue
            state_of(proxy).property_update(entry.get("signals"), entry.get("properties"))
        # Sent for every update, whatever it held: the host sends its next batch only after it.
        self._send({"type": IDLE})

    def _unwrap(self, value: Any) -> Any:
        if isinstance(value, list):
            return [self._unwrap(element) for element in value]
        if not isinstance(value, dict):
            return value
        if not value.get("__QObject*__") or value.get("id") is None:
            return {key: self._unwrap(element) for key, element in value.items()}
        object_id = value["id"]
        if not isinstance(object_id, str):
            log.error("Cannot unwrap QObject with invalid id %r.", object_id)
            return None
        known = self.objects._table.get(object_id)
        data = value.get("data")
        if known is not None:
            self._refreshed_by_reference(state_of(known), data)
            return known
        refresh = self._refresh
        if refresh is not None and object_id in refresh["stale"] and isinstance(data, dict) and data:
            # A wrapped object from before the reconnection that the host still has.
            state = refresh["stale"].pop(object_id)
            self.objects._table[object_id] = state.proxy
            state.redescribe(data)
            refresh["refreshed"].append(state)
            state.unwrap_properties()
            return state.proxy
        if not isinstance(data, dict) or not data:
            log.error("Cannot unwrap unknown QObject %s without data.", object_id)
            return None
        state = self._make_proxy(object_id, data, wrapped=True)
        state.unwrap_properties()
        return state.proxy

    def _refreshed_by_reference(self, state: ProxyState, data: Any) -> None:
        refresh = self._refresh
        if refresh is None or not isinstance(data, dict) or not data or refresh["stale"].get(state.id) is not state:
            return
        del refresh["stale"][state.id]
        refresh["refreshed"].append(state)
        state.redescribe(data)
        state.unwrap_properties()

    # ---- models ----

    async def open_model(self, target: Proxy | str) -> Model:
        """A published item model (its proxy or object id) as a Model, one per model and
        connection; needs the models extension (connect(..., models=True)), else raises
        TarvelError("unsupported")."""
        if "models" not in self.extensions:
            raise TarvelError("unsupported", "The channel did not enable the models extension (models=True).")
        object_id = target if isinstance(target, str) else state_of(target).id
        held = self._models.get(object_id)
        if held is not None:
            return held
        attachment = self._attachment

        # Made as the answer is read, so that the change messages after it find the model.
        def opened(answer: Any) -> Model:
            if not isinstance(answer, dict):
                raise TarvelError("invalidResponse", "The host's answer to modelOpen is no object.")
            model = self._models.get(object_id)
            if model is None:
                model = Model(self, object_id, answer)
                if self._attachment is attachment:  # the host holds it for this connection only
                    self._models[object_id] = model
            return model
        return await self._model_request({"type": MODEL_OPEN, "object": object_id}, opened)

    async def _model_request(self, message: dict, then: Callable[[Any], Any] | None = None) -> Any:
        """The answer's data; then(data), when given, runs as the answer is read, before
        any later message of the host."""
        def answered(response: dict) -> Any:
            data = response.get("data")
            if data is None:  # refused, without the errors extension's reason
                raise TarvelError("refused", "The host refused the model request.")
            return data if then is None else then(data)
        return await self._request(message, answered, ...)

    def _forget_models(self) -> None:
        models, self._models = self._models, {}
        for model in models.values():
            model._forget()

    # ---- waiting while reconnecting ----

    def _waits(self) -> bool:
        """Whether a call or write made now waits in the queue."""
        if self._queue_limit == 0 or self._dispatching:
            return False
        return self._state == "reconnecting" or bool(self._queue)

    def _enqueue(self, entry: _Waiting) -> bool:
        if len(self._queue) >= self._queue_limit:
            entry.fail(TarvelError("queueFull", f"{self._queue_limit} calls and writes already wait "
                                                "for the reconnection."))
            return False
        self._queue.append(entry)
        return True

    def _flush_queue(self) -> None:
        # In the order they were made; one made meanwhile lines up behind the rest.
        while self._queue and self._state == "open":
            entry = self._queue.pop(0)
            self._dispatching = True
            try:
                entry.dispatch()
            except TarvelError as error:
                entry.fail(error)
            except Exception:
                log.exception("Unexpected failure while sending a call that waited")
            finally:
                self._dispatching = False

    def _queued_call(self, state: ProxyState, name: str, args: tuple, timeout: Any) -> Any:
        future = asyncio.get_running_loop().create_future()
        sent: dict[str, Any] = {}

        def fail(error: TarvelError) -> None:
            if not future.done():
                future.set_exception(error)

        def dispatch() -> None:
            # The method as the refreshed description has it.
            if not state.alive:
                raise TarvelError("objectDestroyed", f"Cannot call {name}: object {state.id} is gone.")
            member = state.members.get(name)
            if not (isinstance(member, tuple) and member[0] == "method"):
                raise TarvelError("unknownMethod", f"Object {state.id} no longer has a method {name!r}.")
            method = member[2] if name.endswith(")") else name
            message = {"type": INVOKE_METHOD, "object": state.id, "method": method, "args": list(args)}
            request_id, answer = self._submit(message, self._method_answer)
            sent["id"] = request_id

            def settle(done: asyncio.Future) -> None:
                if future.done():
                    return
                if done.cancelled():
                    future.cancel()
                elif done.exception() is not None:
                    future.set_exception(done.exception())  # type: ignore[arg-type]
                else:
                    future.set_result(done.result())
            answer.add_done_callback(settle)

        entry = _Waiting(dispatch, fail)
        self._enqueue(entry)

        async def waited() -> Any:
            limit = self.timeout if timeout is ... else timeout
            try:
                async with asyncio.timeout(limit):
                    return await future
            except TimeoutError:
                raise TarvelError("timeout", f"No answer within {limit} s.") from None
            finally:
                if entry in self._queue:
                    self._queue.remove(entry)
                if "id" in sent:
                    self._pending.pop(sent["id"], None)
        return waited()

    def _queued_write(self, state: ProxyState, name: str, info: Any, value: Any) -> asyncio.Future:
        future = asyncio.get_running_loop().create_future()
        write: list[int] = []

        def fail(error: TarvelError) -> None:
            if write:
                state.roll_back(info.index, write[0])
            if not future.done():
                future.set_exception(error)

        def dispatch() -> None:
            if not state.alive:
                if not future.done():
                    future.set_result(None)  # its object is gone: dropped
                return
            try:
                refreshed = state.property_info(name)
            except TarvelError as error:
                raise TarvelError("unknownProperty", f"Cannot write {name}: object {state.id} no longer has it.") \
                    from error
            del refreshed
            sent = self._start_write(state, name, value)
            write[:] = []
            if sent is None:
                future.set_result(None)
                return

            def settle(done: asyncio.Future) -> None:
                if future.done():
                    return
                if done.exception() is not None:
                    future.set_exception(done.exception())  # type: ignore[arg-type]
                else:
                    future.set_result(None)
            sent.add_done_callback(settle)

        entry = _Waiting(dispatch, fail)
        if self._enqueue(entry):
            # Shown in the cache at once, as any write.
            write.append(state.cache_write(info.index, value))
        return future

    # ---- requests ----

    def _submit(self, message: dict, handler: Callable[[dict], Any], internal: bool = False) -> tuple[int, asyncio.Future]:
        """Sends a request at once, so that requests leave in the order they are made."""
        if not internal and self._state != "open" or self._attachment is None:
            raise self.last_error if self.last_error is not None and self._state == "closed" else \
                closed_error(f"The connection to {self.address} is {self._state}.")
        future = asyncio.get_running_loop().create_future()
        request_id = self._next_id
        self._next_id += 1
        message["id"] = request_id
        text = self._encode(message)
        self._pending[request_id] = (future, handler)
        self._attachment.outgoing.put_nowait(text)
        return request_id, future

    async def _answer(self, request: tuple[int, asyncio.Future] | TarvelError, timeout: Any) -> Any:
        if isinstance(request, TarvelError):
            raise request
        request_id, future = request
        timeout = self.timeout if timeout is ... else timeout
        try:
            async with asyncio.timeout(timeout):
                return await future
        except TimeoutError:
            raise TarvelError("timeout", f"No answer within {timeout} s.") from None
        finally:
            # A later answer finds nothing and is dropped.
            self._pending.pop(request_id, None)

    async def _request(self, message: dict, handler: Callable[[dict], Any], timeout: Any,
                       internal: bool = False) -> Any:
        return await self._answer(self._submit(message, handler, internal), timeout)

    def _call(self, state: ProxyState, name: str, args: tuple, timeout: Any) -> Any:
        """Sends the call now; the coroutine returned gives its answer."""
        if state.alive and self._waits():
            return self._queued_call(state, name, args, timeout)
        try:
            if not state.alive:
                raise TarvelError("objectDestroyed", f"Cannot call {name}: object {state.id} is gone.")
            member = state.members.get(name)
            if not (isinstance(member, tuple) and member[0] == "method"):
                raise TarvelError("unknownMethod", f"Object {state.id} has no method {name!r}.")
            # A signature is called by index; a plain name lets the host choose the overload.
            method = member[2] if name.endswith(")") else name
            message = {"type": INVOKE_METHOD, "object": state.id, "method": method, "args": list(args)}
            request: Any = self._submit(message, self._method_answer)
        except TarvelError as error:
            request = error
        return self._answer(request, timeout)

    def _method_answer(self, response: dict) -> Any:
        if "data" not in response:
            raise TarvelError("invalidResponse", "The host's answer carries no data.")
        return self._unwrap(response["data"])

    def _start_write(self, state: ProxyState, name: str, value: Any) -> asyncio.Future | None:
        """Writes a property: the cache at once, the host as soon as the message goes.

        Returns the future of the host's acknowledgement when the host confirmed
        "errors", else None."""
        if not state.alive:
            raise TarvelError("objectDestroyed", f"Cannot write {name}: object {state.id} is gone.")
        info = state.property_info(name)
        if self._waits():
            self._encode({"value": value})  # what cannot be sent leaves the cache alone
            return self._queued_write(state, name, info, value)
        if self._state != "open" or self._attachment is None:
            raise closed_error(f"Cannot write {name}: the connection to {self.address} is {self._state}.")
        message = {"type": SET_PROPERTY, "object": state.id, "property": info.index, "value": value}
        self._encode(message)  # what cannot be sent leaves the cache alone
        write = state.cache_write(info.index, value)
        if not self.errors_enabled:
            self._send(message)
            return None

        request = self._submit(message, lambda response: None)

        async def acknowledged() -> None:
            try:
                await self._answer(request, ...)
            except TarvelError:
                state.roll_back(info.index, write)
                raise
            # Taken: what a later refusal rolls back to, until the host's update says more.
            if state.writes.get(info.index) == write:
                state.host_values[info.index] = value

        return asyncio.ensure_future(acknowledged())

    def _write_soon(self, state: ProxyState, name: str, value: Any) -> None:
        future = self._start_write(state, name, value)
        if future is not None:
            future.add_done_callback(self._report_failure)

    def _report_failure(self, future: asyncio.Future) -> None:
        if not future.cancelled() and isinstance(future.exception(), TarvelError):
            self._report(future.exception())  # type: ignore[arg-type]

    async def write(self, proxy: Proxy, name: str, value: Any) -> None:
        future = self._start_write(state_of(proxy), name, value)
        if future is not None:
            await future

    def _subscribe(self, state: ProxyState, index: int, connect: bool, refreshing: bool = False) -> None:
        if self._state != "open" and not refreshing:
            return  # the refresh after the reconnection subscribes what has callbacks then
        message = {"type": CONNECT_TO_SIGNAL if connect else DISCONNECT_FROM_SIGNAL,
                   "object": state.id, "signal": index}
        if not self.errors_enabled:
            self._send(message)
            return
        request = self._submit(message, lambda response: None, internal=refreshing)
        future = asyncio.ensure_future(self._answer(request, ...))
        future.add_done_callback(self._report_failure)
