// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

export * from "./qtarvel.js";
import * as client from "./qtarvel.js";
export default client;
