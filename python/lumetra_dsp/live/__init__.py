"""The live viewer: a host that runs an engine on a real-time input, and a browser viewer
served by a separate process that reads the engine's mapping (`tools/live`)."""
