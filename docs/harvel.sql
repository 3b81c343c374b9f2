-- The shared race: every impulse of every station, once.
--
-- The race office runs this once in the race's database, as its owner or the cluster's
-- superuser (psql -d race -f /usr/share/harvel/harvel.sql); running it again brings an
-- earlier version's schema up to date and changes nothing else. It makes the group role
-- harvel_station with everything a station needs; each station gets a login role of its
-- own in it (CREATE ROLE finish LOGIN IN ROLE harvel_station). A station name belongs to
-- the role that first used it: no other station can write under it or change its row.
-- The office, as the schema's owner, releases a name (UPDATE harvel.stations SET role =
-- NULL WHERE station = 'finish') or gives it to another role (SET role = 'finish2').
--
-- A station whose role may create in the database runs this itself when a part is
-- missing; then that role owns the schema.
CREATE SCHEMA IF NOT EXISTS harvel;

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'harvel_station') THEN
        CREATE ROLE harvel_station NOLOGIN;
    END IF;
EXCEPTION WHEN insufficient_privilege THEN
    RAISE NOTICE 'harvel_station not made (%): grant the stations their rights by hand', SQLERRM;
END;
$$;

-- The race's own id: a station that meets another id knows it is another database and
-- checks all it holds of its runs there.
CREATE TABLE IF NOT EXISTS harvel.race (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    made_at timestamptz NOT NULL DEFAULT now(),
    one boolean NOT NULL DEFAULT true UNIQUE CHECK (one)
);
INSERT INTO harvel.race DEFAULT VALUES ON CONFLICT DO NOTHING;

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

-- A station's impulse whose identity the database already held with other content (a
-- restored dump of another race, rows written by hand): kept here, never dropped.
CREATE TABLE IF NOT EXISTS harvel.clashes (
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
    found_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (station, run, seq)
);

-- Each station as it last said: when, its link, how many impulses it has received; the
-- role its name belongs to and the installation (one computer's Harvel) that spoke last;
-- its clocks against this server's, and how many of its impulses this database holds.
CREATE TABLE IF NOT EXISTS harvel.stations (
    station text PRIMARY KEY,
    last_seen timestamptz NOT NULL,
    link text NOT NULL DEFAULT '',
    impulses bigint NOT NULL DEFAULT 0
);
ALTER TABLE harvel.stations ADD COLUMN IF NOT EXISTS role name;
ALTER TABLE harvel.stations ADD COLUMN IF NOT EXISTS installation text NOT NULL DEFAULT '';
-- The race's common clock is this server's. Each station measures its computer's clock
-- against it (the shortest of several round trips, every minute) and adds its device's
-- offset from its computer: device_offset_ms is the device's clock minus the server's,
-- computer_offset_ms the computer's minus the server's, in milliseconds; offset_error_ms
-- bounds how far either may be off (the device's when it is known). NULL until measured.
ALTER TABLE harvel.stations ADD COLUMN IF NOT EXISTS device_offset_ms integer;
ALTER TABLE harvel.stations ADD COLUMN IF NOT EXISTS computer_offset_ms integer;
ALTER TABLE harvel.stations ADD COLUMN IF NOT EXISTS offset_error_ms integer;

-- stored: the station's impulses this database holds, kept by the database itself at
-- each insert or delete, so that nobody counts the race's rows to know it.
CREATE OR REPLACE FUNCTION harvel.count_stored() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        UPDATE harvel.stations SET stored = 0 WHERE stored <> 0;
    ELSIF TG_OP = 'INSERT' THEN
        UPDATE harvel.stations s SET stored = s.stored + a.n
        FROM (SELECT station, count(*) AS n FROM added GROUP BY station) a
        WHERE s.station = a.station;
    ELSE
        UPDATE harvel.stations s SET stored = greatest(s.stored - a.n, 0)
        FROM (SELECT station, count(*) AS n FROM gone GROUP BY station) a
        WHERE s.station = a.station;
    END IF;
    RETURN NULL;
END;
$$;
REVOKE ALL ON FUNCTION harvel.count_stored() FROM PUBLIC;

-- An earlier schema's rows are counted once, with inserts held meanwhile, and counted
-- by the triggers from the same moment on.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_attribute WHERE attrelid = 'harvel.stations'::regclass
                   AND attname = 'stored' AND NOT attisdropped) THEN
        LOCK TABLE harvel.impulses IN SHARE MODE;
        ALTER TABLE harvel.stations ADD COLUMN stored bigint NOT NULL DEFAULT 0;
        UPDATE harvel.stations s SET stored = c.n
        FROM (SELECT station, count(*) AS n FROM harvel.impulses GROUP BY station) c
        WHERE s.station = c.station;
        CREATE OR REPLACE TRIGGER impulses_stored AFTER INSERT ON harvel.impulses
            REFERENCING NEW TABLE AS added
            FOR EACH STATEMENT EXECUTE FUNCTION harvel.count_stored();
        CREATE OR REPLACE TRIGGER impulses_gone AFTER DELETE ON harvel.impulses
            REFERENCING OLD TABLE AS gone
            FOR EACH STATEMENT EXECUTE FUNCTION harvel.count_stored();
        CREATE OR REPLACE TRIGGER impulses_truncated AFTER TRUNCATE ON harvel.impulses
            FOR EACH STATEMENT EXECUTE FUNCTION harvel.count_stored();
    END IF;
END;
$$;

-- Every installation that speaks under a station name: two computers given one name
-- show as two rows here.
CREATE TABLE IF NOT EXISTS harvel.installations (
    station text NOT NULL,
    installation text NOT NULL,
    last_seen timestamptz NOT NULL,
    impulses bigint NOT NULL DEFAULT 0,
    PRIMARY KEY (station, installation)
);

-- A station writes only under the name its role holds. The schema's owner is not bound.
ALTER TABLE harvel.impulses ENABLE ROW LEVEL SECURITY;
ALTER TABLE harvel.clashes ENABLE ROW LEVEL SECURITY;
ALTER TABLE harvel.stations ENABLE ROW LEVEL SECURITY;
ALTER TABLE harvel.installations ENABLE ROW LEVEL SECURITY;

CREATE OR REPLACE FUNCTION harvel.holds_name(wanted text) RETURNS boolean
LANGUAGE sql STABLE AS $$
    SELECT EXISTS (SELECT FROM harvel.stations s
                   WHERE s.station = wanted AND s.role = current_user)
$$;

DROP POLICY IF EXISTS everyone_reads ON harvel.impulses;
CREATE POLICY everyone_reads ON harvel.impulses FOR SELECT USING (true);
DROP POLICY IF EXISTS own_name ON harvel.impulses;
CREATE POLICY own_name ON harvel.impulses FOR INSERT WITH CHECK (harvel.holds_name(station));

DROP POLICY IF EXISTS everyone_reads ON harvel.clashes;
CREATE POLICY everyone_reads ON harvel.clashes FOR SELECT USING (true);
DROP POLICY IF EXISTS own_name ON harvel.clashes;
CREATE POLICY own_name ON harvel.clashes FOR INSERT WITH CHECK (harvel.holds_name(station));

DROP POLICY IF EXISTS everyone_reads ON harvel.stations;
CREATE POLICY everyone_reads ON harvel.stations FOR SELECT USING (true);
-- A name nobody holds is claimed by the first role that writes it.
DROP POLICY IF EXISTS claim ON harvel.stations;
CREATE POLICY claim ON harvel.stations FOR INSERT WITH CHECK (role = current_user);
DROP POLICY IF EXISTS own_row ON harvel.stations;
CREATE POLICY own_row ON harvel.stations FOR UPDATE
    USING (role = current_user OR role IS NULL) WITH CHECK (role = current_user);

DROP POLICY IF EXISTS everyone_reads ON harvel.installations;
CREATE POLICY everyone_reads ON harvel.installations FOR SELECT USING (true);
DROP POLICY IF EXISTS own_name ON harvel.installations;
CREATE POLICY own_name ON harvel.installations FOR INSERT WITH CHECK (harvel.holds_name(station));
DROP POLICY IF EXISTS own_row ON harvel.installations;
CREATE POLICY own_row ON harvel.installations FOR UPDATE
    USING (harvel.holds_name(station)) WITH CHECK (harvel.holds_name(station));

-- The impulses with their times as the table shows them (H:MM:SS.dddd), for results
-- software. The stations never need it.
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

-- What a station needs, and nothing more.
DO $$
BEGIN
    IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'harvel_station') THEN
        GRANT USAGE ON SCHEMA harvel TO harvel_station;
        GRANT SELECT ON harvel.race, harvel.times TO harvel_station;
        GRANT SELECT, INSERT ON harvel.impulses, harvel.clashes TO harvel_station;
        GRANT SELECT, INSERT, UPDATE ON harvel.installations TO harvel_station;
        -- Every column of its row but the count the database keeps.
        REVOKE INSERT, UPDATE ON harvel.stations FROM harvel_station;
        GRANT SELECT ON harvel.stations TO harvel_station;
        GRANT INSERT (station, last_seen, link, impulses, role, installation,
                      device_offset_ms, computer_offset_ms, offset_error_ms),
              UPDATE (station, last_seen, link, impulses, role, installation,
                      device_offset_ms, computer_offset_ms, offset_error_ms)
            ON harvel.stations TO harvel_station;
        GRANT EXECUTE ON FUNCTION harvel.holds_name(text) TO harvel_station;
    END IF;
EXCEPTION WHEN insufficient_privilege THEN
    RAISE NOTICE 'harvel_station not granted (%)', SQLERRM;
END;
$$;
