# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

from __future__ import annotations

from typing import Any


class TarvelError(Exception):
    """Why a request failed.

    ``code`` is one of the host's reasons ("unknownMethod", "noMatchingOverload",
    "argumentNotConvertible", "readOnlyProperty", ...) or one the client raises itself:
    "closed", "timeout", "unreachable", "objectDestroyed" for a proxy whose object is
    gone, "badAddress", "invalidResponse". ``details`` holds whatever else the host sent
    with it, such as "candidates" or "argument".
    """

    def __init__(self, code: str, message: str, details: dict[str, Any] | None = None) -> None:
        super().__init__(message)
        self.code = code
        self.message = message
        self.details = dict(details or {})

    def __str__(self) -> str:
        return f"{self.message} ({self.code})"

    def __repr__(self) -> str:
        return f"TarvelError({self.code!r}, {self.message!r}, {self.details!r})"

    @classmethod
    def from_host(cls, error: dict[str, Any]) -> "TarvelError":
        code = error.get("code")
        if not isinstance(code, str):
            code = "unknown"
        message = error.get("message")
        if not isinstance(message, str):
            message = f"The host refused the request ({code})."
        details = {key: value for key, value in error.items() if key not in ("code", "message")}
        return cls(code, message, details)


def closed_error(message: str | None = None) -> TarvelError:
    return TarvelError("closed", message or "The connection to the host is closed.")
