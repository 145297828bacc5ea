// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
"use strict";

(function () {
    const list = document.getElementById("plants");
    let bed = null;
    let shown = null;

    function render()
    {
        list.replaceChildren(...shown.rows.map((plant, i) => {
            const item = document.createElement("li");
            const row = shown.first + i;
            item.dataset.row = String(row);
            item.classList.toggle("watered", plant.watered === true);
            const name = document.createElement("span");
            name.className = "name";
            name.textContent = plant.name;
            const state = document.createElement("span");
            state.className = "state";
            state.textContent = "row " + plant.row + (plant.watered ? " · watered" : "");
            const water = document.createElement("button");
            water.type = "button";
            water.textContent = "Water";
            water.disabled = plant.watered === true;
            water.addEventListener("click", () => bed.water(row));
            const harvest = document.createElement("button");
            harvest.type = "button";
            harvest.textContent = "Harvest";
            harvest.addEventListener("click", () => bed.harvest(row));
            item.append(name, state, " ", water, " ", harvest);
            return item;
        }));
        document.getElementById("count").textContent = shown.rowCount + (shown.rowCount === 1 ? " plant." : " plants.");
    }

    document.getElementById("plant-form").addEventListener("submit", (event) => {
        event.preventDefault();
        const input = document.getElementById("plant-name");
        if (bed && input.value.trim()) {
            bed.plant(input.value.trim(), 1);
            input.value = "";
        }
    });

    QTarvel.connect("ws://" + location.host + "/", {
        models: true,
        // The model is opened again at each connection: the host forgets it with the last.
        async onready(channel) {
            bed = channel.objects.bed;
            const plants = await channel.openModel(channel.objects.plants);
            shown = await plants.window(0, 200, {roles: ["name", "row", "watered"]});
            shown.onchange = render;
            render();
            document.body.dataset.state = "ready";
        },
    });
}());
