-- The shared race: every impulse of every station, once. Harvel runs this itself when a
-- part is missing; an administrator who would rather not give the stations the right to
-- create it runs it once instead (psql -d DATABASE -f harvel.sql), and each station then
-- needs only a role that may read and insert:
--   GRANT USAGE ON SCHEMA harvel TO station;
--   GRANT SELECT, INSERT ON harvel.impulses TO station;
--   GRANT SELECT, INSERT, UPDATE ON harvel.stations TO station;
--   GRANT SELECT ON harvel.times TO station;
CREATE SCHEMA IF NOT EXISTS harvel;

-- One row per impulse, by its identity: the station, its run, its number in the run.
-- device_time is the device's time of day in ten-thousandths of a second; line is the
-- device's line as it came.
CREATE TABLE IF NOT EXISTS harvel.impulses (
    station text NOT NULL,
    run text NOT NULL,
    seq bigint NOT NULL,
    received_at timestamptz NOT NULL,
    info text NOT NULL,
    number integer NOT NULL,
    channel smallint NOT NULL,
    mode text NOT NULL,
    device_time integer NOT NULL,
    line bytea NOT NULL,
    PRIMARY KEY (station, run, seq)
);

-- Each station as it last said: when, its link, how many impulses it has received.
CREATE TABLE IF NOT EXISTS harvel.stations (
    station text PRIMARY KEY,
    last_seen timestamptz NOT NULL,
    link text NOT NULL DEFAULT '',
    impulses bigint NOT NULL DEFAULT 0
);

-- The impulses with their times as the table shows them (H:MM:SS.dddd), for results
-- software.
CREATE OR REPLACE VIEW harvel.times AS
SELECT station, run, seq, received_at, info, number, channel, mode, device_time,
       CASE WHEN device_time < 0 THEN '-' ELSE '' END ||
       CASE
           WHEN abs(device_time) >= 36000000 THEN
               format('%s:%s:%s.%s', abs(device_time) / 36000000,
                      lpad((abs(device_time) / 600000 % 60)::text, 2, '0'),
                      lpad((abs(device_time) / 10000 % 60)::text, 2, '0'),
                      lpad((abs(device_time) % 10000)::text, 4, '0'))
           WHEN abs(device_time) >= 600000 THEN
               format('%s:%s.%s', abs(device_time) / 600000,
                      lpad((abs(device_time) / 10000 % 60)::text, 2, '0'),
                      lpad((abs(device_time) % 10000)::text, 4, '0'))
           ELSE
               format('%s.%s', abs(device_time) / 10000,
                      lpad((abs(device_time) % 10000)::text, 4, '0'))
       END AS time_text
FROM harvel.impulses;

-- Listeners (the stations list) hear of new impulses and of stations that speak, once
-- per statement rather than once per row.
CREATE OR REPLACE FUNCTION harvel.tell_listeners() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('harvel', TG_TABLE_NAME);
    RETURN NULL;
END;
$$;
CREATE OR REPLACE TRIGGER impulses_told AFTER INSERT ON harvel.impulses
    FOR EACH STATEMENT EXECUTE FUNCTION harvel.tell_listeners();
CREATE OR REPLACE TRIGGER stations_told AFTER INSERT OR UPDATE ON harvel.stations
    FOR EACH STATEMENT EXECUTE FUNCTION harvel.tell_listeners();
