// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
"use strict";

(function () {
    const $ = PageDom.byId;
    const element = PageDom.element;
    const enumKeys = PageDom.enumKeys;

    const operationSymbols = {Add: "+", Subtract: "−", Multiply: "×", Divide: "÷", Power: "^"};
    const unitSymbols = {Celsius: "°C", Fahrenheit: "°F"};
    const overloadCalls = [
        {label: "add(2, 3)", args: [2, 3]},
        {label: "add(2.5, 0.25)", args: [2.5, 0.25]},
        {label: "add(\"green\", \"house\")", args: ["green", "house"]},
        {label: "add([1, 2, 3, 4])", args: [[1, 2, 3, 4]]},
        // No overload takes three arguments: the host says so, and names the ones there are.
        {label: "add(1, 2, 3)", args: [1, 2, 3]},
    ];

    // The proxies, set up once: after a reconnection the client refreshes them in place and
    // the connections made below keep working.
    let objects = null;
    let hideErrorTimer = null;

    // A call or a write that the host refused, or that found the connection gone.
    function showCallError(what, error)
    {
        const notice = $("call-error");
        notice.textContent = what + " failed: " + PageDom.describeError(error);
        notice.hidden = false;
        clearTimeout(hideErrorTimer);
        hideErrorTimer = setTimeout(() => {
            notice.hidden = true;
        }, 8000);
    }

    // An event handler that runs an asynchronous action and shows why it failed.
    function reporting(what, action)
    {
        return async (event) => {
            try {
                await action(event);
            } catch (error) {
                showCallError(what, error);
            }
        };
    }

    function keyOf(enumeration, value)
    {
        return Object.keys(enumeration).find((key) => enumeration[key] === value);
    }

    function formatNumber(value, digits)
    {
        return typeof value === "number" && isFinite(value) ? value.toFixed(digits) : "–";
    }

    function formatDuration(seconds)
    {
        if (typeof seconds !== "number") {
            return "–";
        }
        const h = Math.floor(seconds / 3600);
        const m = Math.floor((seconds % 3600) / 60);
        const s = seconds % 60;
        if (h > 0) {
            return h + " h " + m + " min";
        }
        if (m > 0) {
            return m + " min " + s + " s";
        }
        return s + " s";
    }

    function formatValue(value)
    {
        if (typeof value === "string") {
            return JSON.stringify(value);
        }
        if (value === null || value === undefined) {
            return String(value);
        }
        return typeof value === "object" ? JSON.stringify(value) : String(value);
    }

    // Writes an input from the host unless the user is typing in it.
    function setInputValue(input, value)
    {
        if (document.activeElement !== input) {
            input.value = value;
        }
    }

    // ---- Activity log: signals with arguments ----

    function logActivity(kind, text)
    {
        const item = element("li", "activity-item kind-" + kind);
        item.append(element("time", "", PageDom.clockTime()), element("span", "activity-text", text));
        PageDom.prependToLog($("activity"), item, 40);
    }

    // ---- Board ----

    function setUpBoard(board)
    {
        function showTitle()
        {
            $("board-title").textContent = board.title;
            document.title = board.title + " · QtTarvel demo";
            setInputValue($("title-input"), board.title);
        }
        function showTime()
        {
            $("clock").textContent = board.time;
            $("uptime").textContent = formatDuration(board.uptime);
        }
        showTitle();
        showTime();
        $("clients").textContent = board.clients;

        board.titleChanged.connect((title) => {
            showTitle();
            logActivity("board", "Renamed to “" + title + "”");
        });
        board.timeChanged.connect(showTime);
        board.clientsChanged.connect(() => {
            $("clients").textContent = board.clients;
        });
    }

    $("title-form").addEventListener("submit", (event) => {
        event.preventDefault();
        const title = $("title-input").value.trim();
        if (objects && title) {
            objects.board.title = title;
            $("title-input").blur();
        }
    });

    $("greet-form").addEventListener("submit", reporting("greet()", async (event) => {
        event.preventDefault();
        if (!objects) {
            return;
        }
        const greeting = await objects.board.greet($("greet-name").value);
        $("greeting").textContent = greeting;
        $("greeting").hidden = false;
    }));

    // A call that takes seconds: its progress fills the bar, and Cancel ends it on the host.
    let irrigation = null;
    $("irrigate").addEventListener("click", async () => {
        if (!objects || irrigation) {
            return;
        }
        irrigation = new AbortController();
        $("irrigate").disabled = true;
        $("irrigate-cancel").disabled = false;
        $("irrigation-progress").value = 0;
        $("irrigation-result").hidden = true;
        try {
            const litres = await objects.board.irrigate.withOptions({
                signal: irrigation.signal,
                timeout: 20000,
                onProgress: (percent) => { $("irrigation-progress").value = percent; },
            })(5);
            $("irrigation-progress").value = 100;
            $("irrigation-result").textContent = "Done: " + formatNumber(litres, 1) + " litres.";
            logActivity("board", "Irrigated with " + formatNumber(litres, 1) + " litres");
        } catch (error) {
            if (error && error.code === "aborted") {
                $("irrigation-result").textContent = "Cancelled.";
                logActivity("board", "Irrigation cancelled");
            } else {
                showCallError("irrigate()", error);
            }
        } finally {
            $("irrigation-result").hidden = $("irrigation-result").textContent === "";
            $("irrigate").disabled = false;
            $("irrigate-cancel").disabled = true;
            irrigation = null;
        }
    });
    $("irrigate-cancel").addEventListener("click", () => {
        if (irrigation) {
            irrigation.abort();
        }
    });

    // ---- Climate ----

    function drawSparkline(history, threshold)
    {
        const values = Array.isArray(history) ? history.filter((v) => typeof v === "number") : [];
        if (values.length === 0) {
            return;
        }
        const width = 600;
        const height = 140;
        const pad = 10;
        let low = Math.min(...values, threshold);
        let high = Math.max(...values, threshold);
        if (high - low < 2) {
            const middle = (high + low) / 2;
            low = middle - 1;
            high = middle + 1;
        }
        const x = (i) => (values.length === 1 ? width : (i / (values.length - 1)) * width);
        const y = (v) => pad + (1 - (v - low) / (high - low)) * (height - 2 * pad);
        const points = values.map((v, i) => x(i).toFixed(1) + "," + y(v).toFixed(1));
        $("spark-line").setAttribute("d", "M" + points.join(" L"));
        $("spark-area").setAttribute("d", "M" + points.join(" L") + " L" + width + "," + height + " L0," + height + " Z");
        const thresholdY = y(threshold).toFixed(1);
        $("spark-threshold").setAttribute("y1", thresholdY);
        $("spark-threshold").setAttribute("y2", thresholdY);
        $("spark-dot").setAttribute("cx", x(values.length - 1).toFixed(1));
        $("spark-dot").setAttribute("cy", y(values[values.length - 1]).toFixed(1));
    }

    function setUpSensor(sensor)
    {
        const buttons = $("unit-buttons");
        buttons.replaceChildren();
        enumKeys(sensor.Unit).forEach((key) => {
            const button = element("button", "", unitSymbols[key] || key);
            button.type = "button";
            button.dataset.unit = key;
            button.title = key;
            button.addEventListener("click", () => {
                sensor.unit = sensor.Unit[key];
                showUnit();
            });
            buttons.append(button);
        });

        function symbol()
        {
            return unitSymbols[keyOf(sensor.Unit, sensor.unit)] || "";
        }
        function showUnit()
        {
            // Figures summarised in the other unit would mislead.
            $("history-stats").hidden = true;
            const current = keyOf(sensor.Unit, sensor.unit);
            buttons.querySelectorAll("button").forEach((button) => {
                button.classList.toggle("active", button.dataset.unit === current);
                button.setAttribute("aria-pressed", String(button.dataset.unit === current));
            });
            $("unit-label").textContent = symbol();
        }
        function showReading()
        {
            const temperature = sensor.temperature;
            $("temperature").textContent = formatNumber(temperature, 1);
            const above = temperature >= sensor.threshold;
            $("climate").classList.toggle("alert", above);
            $("threshold-note").textContent = (above ? "Above" : "Below") + " the alert level of "
                + formatNumber(sensor.threshold, 1) + " " + symbol()
                + (sensor.running ? "" : " · readings paused");
            drawSparkline(sensor.history, sensor.threshold);
        }
        function showThreshold()
        {
            setInputValue($("threshold"), sensor.threshold);
            showReading();
        }
        function showRunning()
        {
            $("running").checked = sensor.running;
            showReading();
        }

        showUnit();
        showThreshold();
        showRunning();
        sensor.temperatureChanged.connect(showReading);
        sensor.unitChanged.connect(showUnit);
        sensor.thresholdChanged.connect(showThreshold);
        sensor.runningChanged.connect(showRunning);
        sensor.thresholdCrossed.connect((temperature, rising) => {
            logActivity(rising ? "alert" : "calm", (rising ? "Too warm: " : "Back to normal: ")
                        + formatNumber(temperature, 1) + " " + symbol());
        });
    }

    $("threshold").addEventListener("change", () => {
        const value = Number($("threshold").value);
        if (objects && $("threshold").value !== "" && isFinite(value)) {
            objects.sensor.threshold = value;
        }
    });
    $("running").addEventListener("change", () => {
        if (objects) {
            objects.sensor.running = $("running").checked;
        }
    });
    $("summarise").addEventListener("click", reporting("statistics()", async () => {
        if (!objects) {
            return;
        }
        // A map comes back as a plain object.
        const stats = await objects.calculator.statistics(objects.sensor.history);
        const list = $("history-stats");
        list.replaceChildren();
        ["count", "mean", "median", "min", "max"].forEach((key) => {
            if (key in stats) {
                const item = element("div", "stat");
                item.append(element("dt", "", key),
                            element("dd", "", key === "count" ? String(stats[key]) : formatNumber(stats[key], 2)));
                list.append(item);
            }
        });
        list.hidden = false;
    }));

    // ---- Calculator ----

    function setUpCalculator(calculator)
    {
        const select = $("operation");
        select.replaceChildren();
        enumKeys(calculator.Operation).forEach((key) => {
            const option = element("option", "", operationSymbols[key] || key);
            option.value = calculator.Operation[key];
            option.title = key;
            select.append(option);
        });
        select.value = calculator.Operation.Multiply;
        $("compute-result").textContent = "?";

        const overloads = $("overloads");
        overloads.replaceChildren();
        overloadCalls.forEach((call) => {
            const row = element("div", "overload");
            const button = element("button", "secondary mono", call.label);
            button.type = "button";
            const output = element("output", "overload-result", "");
            button.addEventListener("click", async () => {
                try {
                    const result = await calculator.add(...call.args);
                    output.textContent = "→ " + formatValue(result);
                    output.classList.remove("failed");
                } catch (error) {
                    output.textContent = "✕ " + PageDom.describeError(error);
                    output.classList.add("failed");
                }
                output.classList.add("filled");
            });
            row.append(button, output);
            overloads.append(row);
        });

        calculator.computed.connect((expression) => logActivity("compute", expression));
    }

    $("compute-form").addEventListener("submit", reporting("compute()", async (event) => {
        event.preventDefault();
        if (!objects) {
            return;
        }
        const result = await objects.calculator.compute(Number($("operation").value),
                                                        Number($("operand-a").value),
                                                        Number($("operand-b").value));
        $("compute-result").textContent = result === null ? "undefined" : String(result);
    }));

    // ---- Tasks: a list model on the host, shown through a live window of its rows ----

    // As many rows as the page lists; the window follows the host's inserts, removals
    // and edits by itself.
    const taskWindowSize = 100;
    const taskRoles = ["title", "done", "priority", "created", "task"];
    let taskModel = null;
    let taskWindow = null;
    const freshTasks = new Map(); // task id -> time it was added on this page

    function isAlive(task)
    {
        // The client empties the proxy of a destroyed object.
        return task && typeof task.__id__ === "string";
    }

    // An edit of one cell through the model; the window shows it once the host has it.
    // The row is looked up by its task at the time of the edit, in case rows came or went
    // since the list was drawn.
    function editTask(row, rowNumber, role, value)
    {
        const now = taskWindow.rows.findIndex((held) => held.task === row.task);
        const target = isAlive(row.task) && now >= 0 ? taskWindow.first + now : rowNumber;
        return taskModel.setData(target, value, {role: role}).catch((error) => {
            showCallError("Editing the task", error);
            renderTasks();
        });
    }

    function renderTask(row, rowNumber)
    {
        const task = row.task;
        const id = isAlive(task) ? task.__id__ : "";
        const item = element("li", "task");
        item.dataset.id = id;
        item.dataset.row = String(rowNumber);
        if (Date.now() - (freshTasks.get(id) || 0) < 2500) {
            item.classList.add("fresh");
        }
        item.classList.toggle("done", row.done === true);

        const check = element("input");
        check.type = "checkbox";
        check.checked = row.done === true;
        check.setAttribute("aria-label", "Done");
        check.addEventListener("change", () => {
            item.classList.toggle("done", check.checked);
            editTask(row, rowNumber, "done", check.checked);
        });

        const title = element("span", "task-title", row.title);
        title.title = "Double-click to rename";
        title.addEventListener("dblclick", () => {
            const input = element("input", "task-rename");
            input.type = "text";
            input.value = row.title;
            input.maxLength = 120;
            let finished = false;
            const finish = (save) => {
                if (finished) {
                    return;
                }
                finished = true;
                input.replaceWith(title);
                if (save && input.value.trim() && input.value !== row.title) {
                    title.textContent = input.value.trim();
                    editTask(row, rowNumber, "title", input.value);
                }
            };
            input.addEventListener("keydown", (event) => {
                if (event.key === "Enter") {
                    finish(true);
                } else if (event.key === "Escape") {
                    finish(false);
                }
            });
            input.addEventListener("blur", () => finish(true), {once: true});
            title.replaceWith(input);
            input.focus();
            input.select();
        });

        const priorities = objects.tasks.Priority;
        const priorityKey = keyOf(priorities, row.priority) || "Normal";
        const priority = element("button", "priority priority-" + priorityKey.toLowerCase(), priorityKey);
        priority.type = "button";
        priority.title = "Change the priority";
        priority.addEventListener("click", () => {
            const values = Object.values(priorities).sort((a, b) => a - b);
            editTask(row, rowNumber, "priority", values[(values.indexOf(row.priority) + 1) % values.length]);
        });

        const created = element("span", "task-created", row.created);
        const remove = element("button", "task-delete", "×");
        remove.type = "button";
        remove.title = "Delete (deleteLater)";
        remove.setAttribute("aria-label", "Delete " + row.title);
        remove.disabled = !isAlive(task);
        remove.addEventListener("click", () => {
            item.classList.add("leaving");
            // The task is an object of its own too: deleting it removes its row.
            task.deleteLater();
        });

        item.append(check, title, priority, created, remove);
        return item;
    }

    function renderTasks()
    {
        if (!objects || !taskWindow) {
            return;
        }
        const list = $("task-list");
        // A rename in progress is not swept away by another page's change.
        if (list.querySelector(".task-rename") === document.activeElement && document.activeElement !== null) {
            return;
        }
        const rows = taskWindow.rows;
        list.replaceChildren(...rows.map((row, i) => renderTask(row, taskWindow.first + i)));
        const total = taskWindow.rowCount;
        if (total === 0) {
            list.append(element("li", "empty", "Nothing to do. Enjoy the greenhouse."));
        } else if (total > rows.length) {
            list.append(element("li", "empty", "… and " + (total - rows.length) + " more"));
        }
        const remaining = objects.tasks.remaining;
        $("remaining").textContent = remaining + " open";
        $("task-summary").textContent = total + (total === 1 ? " task" : " tasks")
            + ", " + (total - remaining) + " done";
        $("clear-completed").disabled = total === remaining;
    }

    // Opened at every connection: what the host held of the model went with the last one.
    async function openTasks(channel)
    {
        taskModel = await channel.openModel(objects.tasks);
        taskWindow = await taskModel.window(0, taskWindowSize, {roles: taskRoles});
        taskWindow.onchange = renderTasks;
        renderTasks();
    }

    function setUpTasks(tasks)
    {
        const select = $("task-priority");
        select.replaceChildren();
        enumKeys(tasks.Priority).forEach((key) => {
            const option = element("option", "", key);
            option.value = tasks.Priority[key];
            select.append(option);
        });
        select.value = tasks.Priority.Normal;

        tasks.remainingChanged.connect(renderTasks);
        // A task in a signal argument is published to every page at once.
        tasks.taskAdded.connect((task) => {
            logActivity("task", "New task: " + (isAlive(task) ? task.title : "?"));
        });
        tasks.taskRemoved.connect((title) => logActivity("task", "Task removed: " + title));
    }

    $("task-form").addEventListener("submit", reporting("addTask()", async (event) => {
        event.preventDefault();
        const input = $("task-title");
        const title = input.value.trim();
        if (!objects || !title) {
            return;
        }
        input.value = "";
        // Returns the new task object itself.
        const task = await objects.tasks.addTask(title, Number($("task-priority").value));
        if (isAlive(task)) {
            freshTasks.set(task.__id__, Date.now());
            setTimeout(renderTasks, 2600);
        }
    }));

    $("clear-completed").addEventListener("click", reporting("clearCompleted()", async () => {
        if (!objects) {
            return;
        }
        const cleared = await objects.tasks.clearCompleted();
        logActivity("task", "Cleared " + cleared + (cleared === 1 ? " completed task" : " completed tasks"));
    }));

    // ---- Connection ----

    // While the host is away, the page says why, counts down to the next attempt and
    // offers to try at once.
    let countdown = null;

    function showOffline(state, info)
    {
        clearInterval(countdown);
        countdown = null;
        const notice = $("offline-notice");
        if (state !== "reconnecting" && state !== "closed") {
            notice.hidden = true;
            return;
        }
        notice.hidden = false;
        $("offline-reason").textContent = info.error ? info.error.message : "The connection to the host was lost.";
        if (state === "closed") {
            $("offline-retry").textContent = "The page does not try again by itself.";
            $("retry-now").textContent = "Reload";
            return;
        }
        $("retry-now").textContent = "Retry now";
        const retryAt = Date.now() + info.delay;
        const showRemaining = () => {
            const seconds = Math.ceil((retryAt - Date.now()) / 1000);
            $("offline-retry").textContent = seconds > 0
                ? "Trying again in " + seconds + " s (attempt " + info.attempt + ")."
                : "Trying again (attempt " + info.attempt + ")…";
        };
        showRemaining();
        countdown = setInterval(showRemaining, 250);
    }

    $("retry-now").addEventListener("click", () => {
        if (connection.state === "closed") {
            location.reload();
        } else {
            connection.reconnectNow();
        }
    });

    const connection = QTarvel.connect(PageDom.hostSocketUrl(), {
        timeout: 15000,
        calls: true,
        models: true,
        onstatechange(state, info) {
            PageDom.showConnection(state, info);
            showOffline(state, info);
        },
        // Writes the host refused; the proxy is back at the host's value already.
        onerror: (error) => showCallError("A change", error),
        onready(channel) {
            if (objects === null) {
                objects = channel.objects;
                setUpBoard(objects.board);
                setUpSensor(objects.sensor);
                setUpCalculator(objects.calculator);
                setUpTasks(objects.tasks);
            }
            openTasks(channel).then(() => {
                document.body.dataset.state = "ready";
            }, (error) => {
                showCallError("Opening the tasks", error);
                document.body.dataset.state = "ready";
            });
        },
    });
}());
