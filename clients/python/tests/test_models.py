# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

"""Models of the end-to-end host ("names", three rows; "numbers", a million) opened with
the models extension: windows that follow the host's changes, edits and their refusals,
rows read page by page."""

from __future__ import annotations

import asyncio
import json

import pytest

import qtarvel
from qtarvel import TarvelError

from conftest import WS_HOST, description, program, run, scripted_host


@pytest.fixture
def models_host(tarvel_start):
    return tarvel_start([program(WS_HOST), "--models"])


def changed(window):
    """Resolves with the window at its next change."""
    future = asyncio.get_running_loop().create_future()

    def heard(window):
        window.on_change = None
        if not future.done():
            future.set_result(window)
    window.on_change = heard
    return asyncio.wait_for(future, 5)


def test_a_model_is_read_by_fetch_and_page_by_page(models_host):
    async def body():
        async with await qtarvel.connect(models_host.address, models=True) as channel:
            assert channel.extensions == {"errors": 1, "models": 1}
            names = await channel.open_model(channel.objects.names)
            assert await channel.open_model("names") is names
            with pytest.raises(TarvelError) as raised:
                await channel.open_model("calc")
            assert raised.value.code == "notAModel"
            assert (names.row_count, names.column_count) == (3, 1)
            assert "display" in names.role_names and names.roles["display"] == 0
            rows = await names.fetch(0, 10, roles=["display"])
            assert rows == [{"display": "Ada"}, {"display": "Grace"}, {"display": "Linus"}]
            assert rows[1].cells == [{"display": "Grace"}]
            assert [row["display"] async for row in names.rows(page_size=2)] == ["Ada", "Grace", "Linus"]
            assert [row["display"] async for row in names] == ["Ada", "Grace", "Linus"]
            (flagged,) = await names.fetch(2, 1, flags=True, children=True)
            assert flagged.flags[0] & 2 and flagged.has_children is False  # column 0: Qt::ItemIsEditable
        assert names.closed  # the host forgets models with the connection
    run(body())


def test_an_edit_shows_in_the_window_and_a_refused_one_tells_why(models_host):
    async def body():
        async with await qtarvel.connect(models_host.address, models=True) as channel:
            names = await channel.open_model("names")
            window = await names.window(0, 3, roles=["display"])
            events = []
            names.on("dataChanged", events.append)
            change = changed(window)
            assert await names.set_data(1, "Hopper") is True
            await change
            assert [row["display"] for row in window.rows] == ["Ada", "Hopper", "Linus"]
            assert [(event["first"], event["last"]) for event in events] == [(1, 1)]
            for row, value, options, code in [(9, "nobody", {}, "outOfRange"),
                                              (0, 1, {"role": "colour"}, "unknownRole")]:
                with pytest.raises(TarvelError) as raised:
                    await names.set_data(row, value, **options)
                assert raised.value.code == code
            # A closed window hears nothing more.
            window.close()
            await names.set_data(0, "Lovelace")
            assert (await names.fetch(0, 1))[0]["display"] == "Lovelace"
            assert window.rows[0]["display"] == "Ada"
    run(body())


def test_a_window_of_a_million_rows_follows_rows_inserted_above_it(models_host):
    async def body():
        async with await qtarvel.connect(models_host.address, models=True) as channel:
            numbers = await channel.open_model(channel.objects.numbers)
            assert numbers.row_count == 1_000_000
            window = await numbers.window(500_000, 50)
            assert (window.first, len(window.rows)) == (500_000, 50)
            assert window.rows[0]["display"] == "number 500000"
            inserted = []
            numbers.on("rowsInserted", inserted.append)
            change = changed(window)
            await channel.objects.numbers.prepend(10)
            await change
            assert (window.first, window.row_count) == (500_010, 1_000_010)
            assert window.rows[0]["display"] == "number 500000"
            assert [(event["first"], event["last"]) for event in inserted] == [(0, 9)]
            change = changed(window)
            await channel.objects.numbers.rename(500_012, "renamed")
            await change
            assert window.rows[2]["display"] == "renamed"
            assert numbers.row_count == 1_000_010
            moved = await window.move_to(10)
            assert moved is window and window.first == 10
            assert window.rows[0]["display"] == "number 10"
    run(body())


def test_without_the_extension_a_model_is_an_ordinary_object(models_host):
    async def body():
        async with await qtarvel.connect(models_host.address) as channel:
            assert "models" not in channel.extensions
            assert await channel.objects.names.rowCount() == 3
            with pytest.raises(TarvelError) as raised:
                await channel.open_model(channel.objects.names)
            assert raised.value.code == "unsupported"
    run(body())


def test_a_change_message_edits_cells_closes_windows_and_is_acknowledged():
    received = []

    async def script(socket, message):
        received.append(message)
        kind = message["type"]
        if kind == 20:
            await socket.send(json.dumps({"type": 10, "id": message["id"], "data": {
                "roles": {"display": 0, "edit": 2}, "rows": 2, "columns": 1, "headers": ["Name"]}}))
        elif kind == 21:
            await socket.send(json.dumps({"type": 10, "id": message["id"], "data": {
                "window": message["window"], "first": 0, "rows": 2, "columns": 1,
                "data": [[{"display": "a", "edit": "a"}], [{"display": "b"}]]}}))
            if message["window"] == "second":
                await socket.send(json.dumps({"type": 24, "object": "list", "cut": True, "headers": ["Who"],
                                              "windows": [{"rows": 5}, {"window": "first", "rows": 5,
                                                           "cells": [[1, 0, {"display": None, "edit": "B"}]]}],
                                              "closed": ["second"], "changes": []}))

    async def body():
        async with scripted_host({"list": description()}, script) as url:
            async with await qtarvel.connect(url, models=True) as channel:
                model = await channel.open_model("list")
                first = await model.window(0, 2, name="first")
                heard = []
                model.on("change", heard.append)
                change = changed(first)
                second = await model.window(0, 2, name="second")
                await change
                assert first.rows == [{"display": "a", "edit": "a"}, {"edit": "B"}]
                assert first.row_count == 5 and model.row_count == 5 and model.headers == ["Who"]
                assert second.closed and not first.closed and list(model.windows) == ["first"]
                assert len(heard) == 1 and heard[0]["cut"] is True
                assert set(heard[0]["windows"]) == {first, second}
                await asyncio.sleep(0.1)
        # Acknowledged as a property update is.
        assert [message["type"] for message in received][-1] == 4
    run(body())
